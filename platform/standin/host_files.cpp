/*
 * Puts POSIX calls (stat, open, pread, opendir, getline, getcwd, realpath, readlink) behind
 * string-based helpers that keep no state between calls and report failure through their results.
 * Join, FileName, ParentPath, FolderOf and LexicallyNormal work on the text alone. Absolute asks
 * for the current folder, and LookAt, Canonical, ReadLink and SameFile ask the file system.
 */
#include "platform/standin/host_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

Look LookAt(const std::string& path, bool followLinks)
{
    Look look;
    struct stat info {};
    if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
        const int error = errno;
        look.Problem = std::strerror(error);
        // ENOENT and ENOTDIR leave the type Missing, and any other error gives Other; Problem is
        // set in both cases.
        if (error != ENOENT && error != ENOTDIR) look.Type = Kind::Other;
        return look;
    }
    if (S_ISREG(info.st_mode)) {
        look.Type = Kind::Regular;
        look.Size = static_cast<uint64_t>(info.st_size);
    } else if (S_ISDIR(info.st_mode)) {
        look.Type = Kind::Folder;
    } else if (S_ISLNK(info.st_mode)) {
        look.Type = Kind::Link;
    } else {
        look.Type = Kind::Other;
    }
    return look;
}

std::string PathIn(const std::string& folder, const std::string& named)
{
    // For example, PathIn("", "a/b") joins "." and gives "<cwd>/./a/b"; the "." stays, since
    // Absolute tidies nothing.
    return Absolute(Join(folder.empty() ? "." : folder, named));  // both keep an absolute `named`
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // For example, "a" gives ".", "/a" gives "/" and "a/b/c" gives "a/b". Repeated slashes are
    // kept, so "a//b" gives "a/".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int OpenToRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }

int64_t ReadAt(int descriptor, uint64_t offset, uint8_t* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        // The offset moves on with `done`, so after a short read the loop continues where it
        // stopped. pread leaves the descriptor's own position alone.
        const ssize_t got = ::pread(descriptor, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;  // the file's end
        done += static_cast<std::size_t>(got);
    }
    return static_cast<int64_t>(done);
}

void CloseFile(int descriptor) { ::close(descriptor); }

bool ListFolder(const std::string& path, std::vector<std::string>& names, std::string* problem)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), &::closedir);
    if (!folder) {
        if (problem) *problem = std::strerror(errno);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only a reset errno tells the
        // two apart. Names found before an error stay appended to `names`, which is never cleared.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    if (errno != 0) {
        if (problem) *problem = std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file) return lines;
    char* line = nullptr;
    std::size_t room = 0;
    ssize_t length = 0;
    // getline grows and reuses one buffer, which is freed once after the loop. The string is built
    // from `length`, so zero bytes inside a line are kept.
    while ((length = ::getline(&line, &room, file.get())) >= 0) {
        std::string text(line, static_cast<std::size_t>(length));
        // Only a "\n" is removed: a "\r" stays, and a last line without an end is kept whole.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(std::move(text));
    }
    std::free(line);
    return lines;
}

std::string Join(std::string_view folder, std::string_view name)
{
    // For example, Join("a", "x") and Join("a/", "x") both give "a/x", Join("a", "") gives "a/",
    // and Join("a", "/x") gives "/x".
    if (folder.empty() || (!name.empty() && name.front() == '/')) return std::string(name);
    std::string joined(folder);
    if (joined.back() != '/') joined.push_back('/');
    joined.append(name);
    return joined;
}

std::string FileName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ParentPath(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    while (slash > 0 && path[slash - 1] == '/') --slash;
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/') return path;
    char folder[PATH_MAX];
    // When getcwd fails, for example because the current folder is longer than PATH_MAX, the path
    // is returned still relative.
    if (!::getcwd(folder, sizeof folder)) return path;
    return Join(folder, path);
}

std::string LexicallyNormal(std::string_view path)
{
    if (path.empty()) return {};
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> names;
    bool trailing = false;  // the normal form ends in a separator
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        // `last` holds when only separators follow this name, so "b/" and "b//" both end in b, and
        // the slash test then tells whether one followed.
        const bool last = slash == std::string_view::npos || path.find_first_not_of('/', slash) == std::string_view::npos;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (name.empty()) continue;
        if (name == ".") {
            trailing = true;  // "a/." is "a/"
        } else if (name == ".." && !names.empty() && names.back() != "..") {
            names.pop_back();  // "a/b/.." is "a/"
            trailing = true;
        } else if (name == ".." && rooted) {
            trailing = true;  // nothing above the root
        } else {
            names.push_back(name);
            trailing = name != ".." && last && slash != std::string_view::npos;
        }
    }
    std::string normal = rooted ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) normal.push_back('/');
        normal.append(names[i]);
    }
    // A path that cancels out gives "/" or ".", dropping any trailing flag: "a/.." gives ".".
    if (names.empty()) return rooted ? normal : std::string(".");
    if (trailing) normal.push_back('/');
    return normal;
}

std::string FullPath(const std::string& path) { return LexicallyNormal(Absolute(path)); }

bool Canonical(const std::string& path, std::string& resolved)
{
    // With a null buffer, realpath allocates the result with malloc, and the deleter frees it. Any
    // missing component makes it fail.
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    resolved = real.get();
    return true;
}

bool ReadLink(const std::string& path, std::string& target)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink neither ends the text with a zero nor reports a cut, so a result that fills the
    // whole buffer is refused as possibly cut.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

bool SameFile(const std::string& first, const std::string& second)
{
    struct stat a {};
    struct stat b {};
    // stat follows links on both sides, so a link and its target count as the same file.
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace host
