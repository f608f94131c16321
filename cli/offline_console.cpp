/*
 * Splits the Linux command line into a source of disks and the words left over, then hands those
 * words to RunConsole. The options --machine, --image, --disk, --efivars and --all-disks are taken
 * out wherever they stand after the program name, and every other word, argv[0] included, is
 * passed on as UTF-16. Disks from --image, --disk or --all-disks are loaded with
 * offline::LoadOfflineMachine together with the firmware variables, while --machine loads a
 * machine description with LoadMachine. The two kinds of source exclude each other. Exit code 2
 * means a wrong command line and 1 a failure to load; otherwise the code is RunConsole's.
 */
#include "cli/offline_console.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/console.h"
#include "platform/native.h"
#include "platform/offline/efivars.h"
#include "platform/offline/offline_machine.h"
#include "platform/offline/system_disks.h"
#include "platform/standin/standin.h"

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE"; false when the word is not it.
bool TakeValue(const std::vector<std::string>& argv, std::size_t* i, const std::string& name, std::string* value, bool* missing)
{
    // On a match with "--name VALUE", *i is moved onto the value so that the caller's ++i skips
    // it. For example, {"kestrel", "--image", "a.img"} matched at i = 1 gives "a.img" and leaves i
    // at 2. A bare "--name" as the last word sets *missing and still returns true, so that the
    // caller reports it.
    const std::string word = argv[*i];
    if (word == name) {
        if (*i + 1 >= argv.size()) {
            *missing = true;
            return true;
        }
        *value = argv[++*i];
        return true;
    }
    // rfind at position 0 is a prefix test: "--image=a.img" gives "a.img", and "--image=" gives an
    // empty value.
    if (word.rfind(name + "=", 0) == 0) {
        *value = word.substr(name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

int RunOfflineConsole(const std::vector<std::string>& argv, bool colour)
{
    std::vector<std::u16string> args;
    std::string machine;
    std::vector<offline::DiskRequest> offlineDisks;
    bool allDisks = false;
    bool machineGiven = false;
    std::string efivars;  // --efivars: the offline machine's UEFI variables
    for (std::size_t i = 0; i < argv.size(); ++i) {
        std::string value;
        bool missing = false;
        // The test i > 0 keeps argv[0] as the program name, even if it looks like an option.
        if (i > 0 && TakeValue(argv, &i, "--machine", &value, &missing)) {
            if (missing) {
                std::fputs("kestrel: --machine needs the path of a machine description\n", stderr);
                return 2;
            }
            // Only --machine and --efivars are refused when repeated; each --image or --disk adds
            // one more disk.
            if (machineGiven) {
                std::fputs("kestrel: --machine given twice: give one machine description\n", stderr);
                return 2;
            }
            machine = value;
            machineGiven = true;
            continue;
        }
        if (i > 0 && TakeValue(argv, &i, "--image", &value, &missing)) {
            if (missing || value.empty()) {
                std::fputs("kestrel: --image needs the path of a disk image\n", stderr);
                return 2;
            }
            offlineDisks.push_back({value, false});
            continue;
        }
        if (i > 0 && TakeValue(argv, &i, "--disk", &value, &missing)) {
            if (missing || value.empty()) {
                std::fputs("kestrel: --disk needs the path of a block device, such as /dev/sda\n", stderr);
                return 2;
            }
            offlineDisks.push_back({value, true});
            continue;
        }
        if (i > 0 && TakeValue(argv, &i, "--efivars", &value, &missing)) {
            if (missing || value.empty()) {
                std::fputs("kestrel: --efivars needs the path of a folder of UEFI variables, such as /sys/firmware/efi/efivars\n", stderr);
                return 2;
            }
            // Empty values are refused above, so a non-empty efivars can only come from an earlier
            // --efivars.
            if (!efivars.empty()) {
                std::fputs("kestrel: --efivars given twice: give one folder of UEFI variables\n", stderr);
                return 2;
            }
            efivars = value;
            continue;
        }
        if (i > 0 && argv[i] == "--all-disks") {
            allDisks = true;
            continue;
        }
        args.push_back(standin::FromHost(argv[i]));
    }
    // The conflicts are checked after every word has been read, so the order of the options does
    // not matter.
    if (!machine.empty() && (allDisks || !offlineDisks.empty())) {
        std::fputs("kestrel: give either --machine or disks to scan (--image, --disk, --all-disks), not both\n", stderr);
        return 2;
    }
    if (!efivars.empty() && !allDisks && offlineDisks.empty()) {
        std::fputs("kestrel: --efivars goes with disks to scan (--image, --disk, --all-disks)\n", stderr);
        return 2;
    }
    if (allDisks) {
        std::string problem;
        const std::vector<std::string> found = offline::WholeDisks(&problem);
        if (!problem.empty()) return Fail(1, standin::FromHost(problem));
        for (const std::string& device : found) offlineDisks.push_back({device, true});
        // The loop above adds nothing when found is empty, so this check is what stops an
        // --all-disks run with no disks.
        if (found.empty()) {
            std::fputs("kestrel: --all-disks: no whole disk found under /sys/block\n", stderr);
            return 1;
        }
    }
    if (!offlineDisks.empty()) {
        // The firmware: the folder given, else that of this host when its disks are scanned.
        const bool hostDisks = std::any_of(offlineDisks.begin(), offlineDisks.end(),
                                           [](const offline::DiskRequest& request) { return request.Device; });
        std::string problem;
        std::optional<standin::machine::MachineFirmware> firmware = offline::OfflineFirmware(efivars, hostDisks, &problem);
        if (!problem.empty()) return Fail(1, u"--efivars " + standin::FromHost(problem));
        const offline::LoadResult load = offline::LoadOfflineMachine(offlineDisks, std::move(firmware));
        // The problems and notes name the files given: their control characters are shown escaped.
        for (const std::string& problem : load.Problems) Fail(1, standin::FromHost(problem));
        for (const std::string& note : load.Notes) Fail(0, u"note: " + standin::FromHost(note));
        if (load.DisksOpened == 0) {
            std::fputs("kestrel: no disk could be opened\n", stderr);
            return 1;
        }
        std::fflush(stderr);
        const int code = RunConsole(args, colour);
        std::fflush(stdout);
        // A disk that could not be scanned fails the run, after the others were scanned.
        return load.Problems.empty() ? code : std::max(code, 1);
    }
    if (!machine.empty()) {
        if (const std::string error = standin::LoadMachine(machine); !error.empty()) {
            std::fprintf(stderr, "kestrel: %s\n", error.c_str());
            return 1;
        }
    } else if (args.size() > 1 && args[1].size() > 1 && args[1][0] == u'-' && args[1] != u"--help" &&
               args[1] != u"-h" && args[1] != u"-?") {
        std::fputs("kestrel: this system has no disks of its own to scan: give --machine FILE, --image FILE or --disk DEVICE\n", stderr);
        return 2;
    }
    const int code = RunConsole(args, colour);
    std::fflush(stdout);
    return code;
}
