// The message of a libyal library's error (libewf, libvhdi, libvmdk, libqcow, libregf) as one line.
#pragma once

#include <string>
#include <vector>

namespace offline {

// The first line of a library's error, freed; "unknown error" for none. The libraries stack their
// messages, one a line, the innermost cause first: "function: what", each. The first says why, the
// last what was being done; the line gives both, without function names.
template <typename Error, typename Sprint, typename Free>
std::string LibraryError(Error* error, Sprint sprint, Free release)
{
    if (!error) return "unknown error";
    char text[4096] = {};
    sprint(error, text, sizeof text);
    release(&error);
    std::vector<std::string> lines;
    std::string current;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            if (!current.empty()) lines.push_back(current);
            current.clear();
        } else {
            current += *c;
        }
    }
    if (!current.empty()) lines.push_back(current);
    auto clean = [](std::string line) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && line.find(' ') > colon) line = line.substr(colon + 2);
        while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
        return line;
    };
    if (lines.empty()) return "unknown error";
    std::string why = clean(lines.front());
    if (lines.size() > 1) why += " (" + clean(lines.back()) + ")";
    return why;
}

}  // namespace offline
