// The host's files and folders, for the stand-in machine and the offline machine: the system's calls
// behind a few functions (platform/standin/host_files.cpp), in place of std::filesystem and
// iostreams, which link the C++ runtime's streams and locales into the program, whose tables cost
// every start of the Linux console a twentieth of a single-file analysis to relocate. The demo
// window, which runs the stand-in on Windows, has the first group from
// platform/demo/host_files_windows.cpp. Paths are host paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// In every build that has the stand-in.

enum class Kind { Missing, Regular, Folder, Link, Other };

struct Look {
    Kind Type = Kind::Missing;  // Missing when nothing is there, Other when it could not be looked at
    uint64_t Size = 0;          // of a regular file
    std::string Problem;        // why it could not be looked at (its absence included); empty otherwise
};

// What `path` is; a link is followed unless `followLinks` is false, when it is a Link itself.
Look LookAt(const std::string& path, bool followLinks = true);

// `named` as a path from `folder` (the current folder when empty), made absolute; `named` itself
// when it is absolute.
std::string PathIn(const std::string& folder, const std::string& named);
// The folder part of a file's path: "." for a bare name.
std::string FolderOf(const std::string& path);

// A file opened only for reading, or -1; its reads at an offset, going on after a short read until
// the file ends (the number of bytes read, or -1 when the system refuses); its close.
int OpenToRead(const std::string& path);
int64_t ReadAt(int descriptor, uint64_t offset, uint8_t* out, std::size_t length);
void CloseFile(int descriptor);

// In the Linux builds only (the offline machine and the console).

// The names in a folder, "." and ".." left out, in the order the system gives them. False with the
// system's words in `problem` when the folder cannot be listed.
bool ListFolder(const std::string& path, std::vector<std::string>& names, std::string* problem = nullptr);
// The lines of a small text file (a file of /proc or /sys, say), without their line ends; empty
// when it cannot be opened.
std::vector<std::string> ReadLines(const std::string& path);

// `name` under `folder`: `name` itself when it is absolute or `folder` is empty.
std::string Join(std::string_view folder, std::string_view name);
// The part after the last '/' ("" for a path that ends in '/').
std::string FileName(std::string_view path);
// The part before the last '/' ("/" for a name in the root, "" for a name without a folder).
std::string ParentPath(std::string_view path);
// `path` under the current folder unless it is absolute; nothing is resolved or tidied.
std::string Absolute(const std::string& path);
// The path's normal form, as std::filesystem's lexically_normal gives it: no "." or repeated '/',
// each ".." taking away the name before it.
std::string LexicallyNormal(std::string_view path);
// The absolute path in normal form: how a report names what it was given.
std::string FullPath(const std::string& path);
// The path with every link resolved (realpath); false when it cannot be resolved.
bool Canonical(const std::string& path, std::string& resolved);
// The target of a link; false when `path` is no link or cannot be read.
bool ReadLink(const std::string& path, std::string& target);
// Both paths name the same file (device and inode); false when either cannot be looked at.
bool SameFile(const std::string& first, const std::string& second);

}  // namespace host
