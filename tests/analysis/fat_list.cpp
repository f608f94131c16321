// A test-only tool over the FAT reader (analysis/fat/fat_volume.h), for tests/analysis/fat_images_test.sh:
//
//   fat_list IMAGE [--offset BYTES] [--length BYTES]              the listing
//   fat_list IMAGE [--offset BYTES] [--length BYTES] --cat PATH   a file's bytes, through FileExtents
//
// The listing has one line per entry, in the reader's order: "d<TAB>path" for a folder,
// "r<TAB>path<TAB>size<TAB>extents" for a file, the path's parts joined by "/" without a leading one
// (as `fls -p` writes them), in UTF-8. Problem lines go to the standard error, each after
// "problem: "; the exit code is 1 when there is any (or the volume does not open), 2 on bad usage.
// The volume is the image's bytes from --offset (default 0), --length of them (default: to the end).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/fat/fat_volume.h"
#include "base/text.h"

namespace {

// A path in UTF-8 with slashes, as fls prints it.
std::string Utf8(const std::u16string& text)
{
    std::string out = text::ToUtf8(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::u16string FromUtf8(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        uint32_t c = b;
        int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (more) c = b & (0x3F >> more);
        ++i;
        for (; more > 0 && i < text.size(); --more, ++i) c = c << 6 | (static_cast<uint8_t>(text[i]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c == '/' ? '\\' : c);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fat_list IMAGE [--offset BYTES] [--length BYTES] [--cat PATH]\n");
        return 2;
    }
    uint64_t offset = 0, length = 0;
    const char* cat = nullptr;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--offset") offset = std::strtoull(argv[i + 1], nullptr, 0);
        else if (option == "--length") length = std::strtoull(argv[i + 1], nullptr, 0);
        else if (option == "--cat") cat = argv[i + 1];
        else return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    if (length == 0) length = static_cast<uint64_t>(st.st_size) - offset;
    fat::VolumeReader reader = [&](uint64_t at, uint32_t count, uint8_t* out) {
        if (at + count > length) return false;
        return pread(fd, out, count, static_cast<off_t>(offset + at)) == static_cast<ssize_t>(count);
    };
    std::string problem;
    auto volume = fat::Volume::Open(reader, length, &problem);
    if (!volume) {
        std::fprintf(stderr, "problem: %s\n", problem.c_str());
        return 1;
    }
    if (cat) {
        auto entry = volume->Find(FromUtf8(cat));
        if (!entry) {
            std::fprintf(stderr, "problem: %s not found\n", cat);
            return 1;
        }
        std::vector<fat::Extent> extents;
        if (!volume->FileExtents(*entry, &extents, &problem)) {
            std::fprintf(stderr, "problem: %s\n", problem.c_str());
            return 1;
        }
        std::vector<uint8_t> buffer;
        for (const fat::Extent& extent : extents) {
            // Whole sectors, as the reader asks for them; the last one cut to the file's end.
            const uint64_t sector = volume->Shape().BytesPerSector;
            const uint64_t whole = (extent.Length + sector - 1) / sector * sector;
            buffer.resize(whole);
            if (!reader(extent.Offset, static_cast<uint32_t>(whole), buffer.data())) {
                std::fprintf(stderr, "problem: cannot read %llu bytes at %llu\n",
                             static_cast<unsigned long long>(whole), static_cast<unsigned long long>(extent.Offset));
                return 1;
            }
            std::fwrite(buffer.data(), 1, extent.Length, stdout);
        }
        return 0;
    }
    const fat::Listing listing = volume->List();
    for (const fat::Entry& entry : listing.Entries) {
        const std::string path = Utf8(entry.Path).substr(1);
        if (entry.Directory) {
            std::printf("d\t%s\n", path.c_str());
            continue;
        }
        std::vector<fat::Extent> extents;
        if (!volume->FileExtents(entry, &extents, &problem)) std::fprintf(stderr, "problem: %s\n", problem.c_str());
        std::printf("r\t%s\t%llu\t%zu\n", path.c_str(), static_cast<unsigned long long>(entry.Size), extents.size());
    }
    for (const std::string& line : listing.Problems) std::fprintf(stderr, "problem: %s\n", line.c_str());
    return listing.Problems.empty() && problem.empty() ? 0 : 1;
}
