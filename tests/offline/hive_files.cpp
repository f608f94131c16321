// A test-only tool over offline::FindHiveFiles (platform/offline/boot_files.h), for
// tests/offline/hive_files_test.sh:
//
//   hive_files IMAGE...    IMAGE N is hard disk N; "-" leaves that number without a disk
//
// One line per file found, in FindHiveFiles' order, in UTF-8:
//   "bcd|system<TAB>partition<TAB>path<TAB>size<TAB>sha256"      a file read whole
//   "bcd|system<TAB>partition<TAB>path<TAB>problem: <line>"       a file that was not
// Exit code 0; 2 when an image does not open or on bad usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/sha256.h"
#include "base/text.h"
#include "platform/offline/boot_files.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hive_files IMAGE...\n");
        return 2;
    }
    std::vector<std::shared_ptr<const offline::DiskSource>> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        if (path == "-") {
            sources.push_back(nullptr);
            continue;
        }
        std::string problem;
        std::shared_ptr<const offline::DiskSource> source = offline::OpenImage(path, &problem);
        if (!source) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
            return 2;
        }
        sources.push_back(std::move(source));
    }
    for (const offline::HiveFile& file : offline::FindHiveFiles(sources)) {
        const char* what = file.What == native::OfflineHive::Kind::BcdStore ? "bcd" : "system";
        std::printf("%s\t%s\t%s\t", what, text::ToUtf8(file.Partition).c_str(), text::ToUtf8(file.Path).c_str());
        if (!file.Problem.empty()) {
            std::printf("problem: %s\n", text::ToUtf8(file.Problem).c_str());
        } else {
            std::printf("%zu\t%s\n", file.Bytes.size(), Sha256Hex(Sha256Digest(file.Bytes.data(), file.Bytes.size())).c_str());
        }
    }
    return 0;
}
