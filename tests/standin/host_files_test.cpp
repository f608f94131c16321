/*
 * Checks the host path and file helpers against std::filesystem and the operating system. Path
 * functions must return the exact strings std::filesystem gives for the same input. File functions
 * are run on real files in a temporary folder, including a relative symbolic link, a missing name
 * and a path through a regular file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/standin/host_files.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// The path functions stand in for std::filesystem's, and must name the same paths: reports carry
// the paths they give.
TEST(HostFiles, PathsAsStdFilesystemGivesThem)
{
    // Roots, doubled and trailing separators, and dot and dot-dot in every position, including
    // dot-dot above the root, where lexical normalising has the most special cases.
    const char* const paths[] = {"", "/", "a", "a/", "/a", "/a/", "a/b", "a//b", "a/b/", "a/./b", "a/.", "./a", ".",
                                 "..", "../", "../a", "a/..", "a/../", "a/b/..", "a/b/../", "a/../..", "../..",
                                 "/..", "/../a", "//a//b//", "a/../b/..", "/x/./y/../../z", "./", "/a/b/c/../../.."};
    for (const char* text : paths) {
        const fs::path path(text);
        EXPECT_EQ(host::LexicallyNormal(text), path.lexically_normal().string()) << '"' << text << '"';
        // FileName and ParentPath are compared only where std gives a file name, as for "a/b" but
        // not "a/" or the empty path.
        if (!path.empty() && path.has_filename()) {
            EXPECT_EQ(host::FileName(text), path.filename().string()) << '"' << text << '"';
            EXPECT_EQ(host::ParentPath(text), path.parent_path().string()) << '"' << text << '"';
        }
        if (path.empty()) continue;
        // Each name covers one case of operator/: a plain name, an absolute name that replaces the
        // path, a two-part name, and an empty name that adds only a separator.
        for (const char* name : {"n", "/n", "n/m", ""}) {
            EXPECT_EQ(host::Join(text, name), (path / name).string()) << '"' << text << "\" / \"" << name << '"';
        }
        EXPECT_EQ(host::Absolute(text), fs::absolute(path).string()) << '"' << text << '"';
    }
    // With no folder, the name is put under the current directory with "." between; an absolute
    // name ignores the folder.
    EXPECT_EQ(host::PathIn("", "disk.img"), (fs::current_path() / "." / "disk.img").string());
    EXPECT_EQ(host::PathIn("/cases", "disk.img"), "/cases/disk.img");
    EXPECT_EQ(host::PathIn("/cases", "/images/disk.img"), "/images/disk.img");
    // A bare file name has "." for its folder, not the empty path.
    EXPECT_EQ(host::FolderOf("machine.json"), ".");
    EXPECT_EQ(host::FolderOf("/machine.json"), "/");
    EXPECT_EQ(host::FolderOf("cases/machine.json"), "cases");
}

class HostFilesTest : public TempFolderTest {};

TEST_F(HostFilesTest, LooksListsAndReads)
{
    const fs::path folder = Folder();
    WriteBytes(folder / "file.bin", {1, 2, 3, 4, 5});
    fs::create_directory(folder / "sub");
    // A relative link, resolved against its own folder.
    fs::create_symlink("file.bin", folder / "link");

    EXPECT_EQ(host::LookAt((folder / "file.bin").string()).Type, host::Kind::Regular);
    EXPECT_EQ(host::LookAt((folder / "file.bin").string()).Size, 5u);
    EXPECT_EQ(host::LookAt((folder / "sub").string()).Type, host::Kind::Folder);
    // LookAt follows a link unless its second argument is false.
    EXPECT_EQ(host::LookAt((folder / "link").string()).Type, host::Kind::Regular);
    EXPECT_EQ(host::LookAt((folder / "link").string(), false).Type, host::Kind::Link);
    const host::Look missing = host::LookAt((folder / "none").string());
    EXPECT_EQ(missing.Type, host::Kind::Missing);
    EXPECT_EQ(missing.Problem, "No such file or directory");
    // A path that goes on through a regular file counts as Missing.
    EXPECT_EQ(host::LookAt((folder / "file.bin" / "x").string()).Type, host::Kind::Missing);

    std::vector<std::string> names;
    ASSERT_TRUE(host::ListFolder(folder.string(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file.bin", "link", "sub"}));
    std::string problem;
    EXPECT_FALSE(host::ListFolder((folder / "none").string(), names, &problem));
    EXPECT_EQ(problem, "No such file or directory");

    const int file = host::OpenToRead((folder / "file.bin").string());
    ASSERT_GE(file, 0);
    uint8_t bytes[8] = {};
    // ReadAt returns the byte count: from offset 1 of five bytes only four remain, so the
    // eight-byte buffer is only partly filled.
    EXPECT_EQ(host::ReadAt(file, 1, bytes, sizeof bytes), 4);  // up to the file's end
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[3], 5);
    // An offset past the end reads 0 bytes without an error.
    EXPECT_EQ(host::ReadAt(file, 9, bytes, sizeof bytes), 0);
    host::CloseFile(file);
    EXPECT_LT(host::OpenToRead((folder / "none").string()), 0);

    std::string target;
    EXPECT_TRUE(host::ReadLink((folder / "link").string(), target));
    EXPECT_EQ(target, "file.bin");
    EXPECT_FALSE(host::ReadLink((folder / "file.bin").string(), target));
    std::string resolved;
    // Canonical resolves both the ".." and the link to the real file.
    EXPECT_TRUE(host::Canonical((folder / "sub" / ".." / "link").string(), resolved));
    EXPECT_EQ(resolved, fs::canonical(folder / "file.bin").string());
    EXPECT_TRUE(host::SameFile((folder / "link").string(), (folder / "file.bin").string()));
    EXPECT_FALSE(host::SameFile((folder / "sub").string(), (folder / "file.bin").string()));

    WriteBytes(folder / "lines.txt", {'a', '\n', '\n', 'b', 'c'});
    // Lines split on '\n': the empty line between two newlines is kept, and the last line needs no
    // newline.
    EXPECT_EQ(host::ReadLines((folder / "lines.txt").string()), (std::vector<std::string>{"a", "", "bc"}));
    // A file that cannot be read gives no lines rather than an error.
    EXPECT_TRUE(host::ReadLines((folder / "none").string()).empty());
}

}  // namespace
