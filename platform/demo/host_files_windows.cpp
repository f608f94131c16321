// The host files of the stand-in when it runs in the demo window on Windows: what host_files.h
// gives every build, through std::filesystem and the C runtime's descriptors. Paths are in the
// process's code page, as the demo's description names them.
#include "platform/standin/host_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <io.h>

namespace host {

// Errors come back through error_code, never as exceptions. followLinks decides between status and
// symlink_status, so Kind::Link appears only when links are not followed.
Look LookAt(const std::string& path, bool followLinks)
{
    Look look;
    std::error_code error;
    const std::filesystem::file_status status =
        followLinks ? std::filesystem::status(path, error) : std::filesystem::symlink_status(path, error);
    switch (status.type()) {
    case std::filesystem::file_type::not_found: look.Type = Kind::Missing; break;
    case std::filesystem::file_type::regular: look.Type = Kind::Regular; break;
    case std::filesystem::file_type::directory: look.Type = Kind::Folder; break;
    case std::filesystem::file_type::symlink: look.Type = Kind::Link; break;
    default: look.Type = Kind::Other; break;
    }
    // A missing path or any error returns early with a Problem text, and Size stays unset.
    if (error || look.Type == Kind::Missing) {
        look.Problem = error ? error.message() : std::string("No such file or directory");
        return look;
    }
    if (look.Type == Kind::Regular) {
        look.Size = static_cast<uint64_t>(std::filesystem::file_size(path, error));
        // A size that cannot be read is reported as 0, not as a problem.
        if (error) look.Size = 0;
    }
    return look;
}

// A path given as absolute, or starting with '/', comes back unchanged. Anything else is joined
// onto folder (or "." when folder is empty) and made absolute. If that fails, the relative join is
// kept, and either way the result uses forward slashes.
std::string PathIn(const std::string& folder, const std::string& named)
{
    const std::filesystem::path given(named);
    if (given.is_absolute() || (!named.empty() && named.front() == '/')) return named;
    const std::filesystem::path base = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(base / given, error);
    return (error ? base / given : full).generic_string();
}

std::string FolderOf(const std::string& path)
{
    // A backslash separates too.
    const std::size_t slash = path.find_last_of("/\\");
    // "a/b.txt" gives "a", "/x" gives "/", "C:\\x" gives "C:" and "name" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Binary mode stops the C runtime from translating line ends. A failed open returns -1.
int OpenToRead(const std::string& path) { return ::_open(path.c_str(), _O_RDONLY | _O_BINARY); }

int64_t ReadAt(int descriptor, uint64_t offset, uint8_t* out, std::size_t length)
{
    if (::_lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    std::size_t done = 0;
    while (done < length) {
        // _read takes an unsigned count and returns an int, so the read goes in pieces of at most
        // 1 GiB. A result shorter than length means the file ended.
        const std::size_t ask = std::min<std::size_t>(length - done, 1u << 30);
        const int got = ::_read(descriptor, out + done, static_cast<unsigned>(ask));
        if (got < 0) return -1;
        if (got == 0) break;  // the file's end
        done += static_cast<std::size_t>(got);
    }
    return static_cast<int64_t>(done);
}

void CloseFile(int descriptor) { ::_close(descriptor); }

}  // namespace host
