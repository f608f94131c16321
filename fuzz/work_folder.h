// The folder of its own in which a fuzz target lets the scan write its dump files and reports.
//
// It is made under the temporary folder at the first call and emptied by Empty() after each
// input; the process removes it, with anything left in it, when it exits normally (libFuzzer exits
// so at the end of a run of -runs or -max_total_time, and after replaying inputs). A target's own
// failed check removes it before aborting (Fail). A crash that libFuzzer catches leaves it behind,
// with the files of the input that crashed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fuzz {

class WorkFolder {
public:
    static WorkFolder& Get()
    {
        static WorkFolder folder;
        return folder;
    }

    const std::filesystem::path& Path() const { return path; }

    // Removes what the last input left.
    void Empty() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) std::filesystem::remove_all(entry.path(), error);
    }

    void Remove() const
    {
        std::error_code error;
        std::filesystem::current_path(start, error);
        std::filesystem::remove_all(path, error);
    }

    ~WorkFolder() { Remove(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

private:
    WorkFolder() : start(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }

    std::filesystem::path start;
    std::filesystem::path path;
};

// A failed check of the target: the work folder goes, then the process aborts (a find for libFuzzer).
[[noreturn]] inline void Fail()
{
    WorkFolder::Get().Remove();
    std::abort();
}

// While it lives, the work folder is the current folder (libFuzzer reads and writes its corpus by
// the paths it was given, so only while the scan runs); it is emptied when it ends.
class InWorkFolder {
public:
    InWorkFolder() : previous(std::filesystem::current_path()) { std::filesystem::current_path(WorkFolder::Get().Path()); }
    ~InWorkFolder()
    {
        WorkFolder::Get().Empty();
        std::filesystem::current_path(previous);
    }
    InWorkFolder(const InWorkFolder&) = delete;
    InWorkFolder& operator=(const InWorkFolder&) = delete;

private:
    std::filesystem::path previous;
};

}  // namespace fuzz
