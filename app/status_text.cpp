/*
 * Words the outcome of writing reports and dumps as status-line text. StatusReason turns a native
 * status into a short phrase, and the report, dump and scan texts build on it. Dump texts name the
 * first failure and count the rest.
 */
#include "app/status_text.h"

#include <algorithm>
#include <cinttypes>

#include "base/text.h"

namespace {

std::u16string InFolder(std::u16string_view folder, std::u16string_view name)
{
    std::u16string path(folder);
    path += native::PathSeparator();
    path += name;
    return path;
}

}  // namespace

std::u16string StatusReason(native::NTSTATUS status)
{
    switch (status) {
    case native::StatusObjectNameNotFound: return u"no such file";
    case native::StatusObjectPathNotFound: return u"no such folder";
    case native::StatusObjectNameInvalid:
    case native::StatusObjectPathSyntaxBad: return u"not a valid full path";
    case native::StatusFileIsADirectory: return u"is a folder, not a file";
    case native::StatusAccessDenied: return u"access denied";
    case native::StatusDiskFull: return u"the disk is full";
    case native::StatusReparsePointEncountered: return u"a link stands there (output files never follow links)";
    case native::StatusReparsePointNotResolved: return u"a loop of links, or too many links in the path";
    case native::StatusObjectNameCollision: return u"the file exists already";
    case native::StatusDirectoryNotEmpty: return u"the folder is not empty";
    case native::StatusDeviceDataError: return u"input/output error";
    case native::StatusNoSuchDevice: return u"no such device";
    case native::StatusTooManyOpenedFiles: return u"too many open files";
    case native::StatusFileTooLarge: return u"the file is too large";
    case native::StatusInvalidParameter: return u"invalid parameter";
    case native::StatusIoTimeout: return u"the device did not answer in time";
    case native::StatusObjectTypeMismatch:
        return u"not a regular file (a device, a pipe or a socket); outputs are only ever written to regular files";
    case native::StatusOutputIsEvidence:
        return u"it is a file being examined (a disk image, a device or a machine description), which nothing writes to";
    // Any status without its own phrase is shown as eight hexadecimal digits: status 1 gives
    // "system status 0x00000001".
    default: return text::Format("system status 0x%08" PRIX32, static_cast<uint32_t>(status));
    }
}

std::u16string ReportStatusText(native::NTSTATUS status, std::u16string_view path,
                                std::optional<native::NTSTATUS> jsonStatus, std::u16string_view jsonPath)
{
    // Any nonzero status counts as a failure of the main report, and then the JSON outcome is not
    // mentioned at all.
    if (status != 0) return u"The report could not be written to " + std::u16string(path) + u": " + StatusReason(status);
    std::u16string text = u"Report written: " + std::u16string(path);
    // An absent JSON status means no JSON file was attempted.
    if (!jsonStatus) return text;
    // Only the JSON file's name after the last separator is shown; a path without a separator
    // gives npos, and npos + 1 is 0, so the whole path is shown.
    if (*jsonStatus == 0) return text + u" (and " + std::u16string(jsonPath.substr(jsonPath.find_last_of(native::PathSeparator()) + 1)) + u")";
    return text + u"; " + std::u16string(jsonPath) + u" could not be written: " + StatusReason(*jsonStatus);
}

std::u16string DumpStatusText(std::u16string_view folder, std::vector<std::u16string> written,
                              const std::vector<DumpFileFailure>& failed, std::u16string_view nothingText)
{
    // Sorting and then removing adjacent repeats means a name written twice is listed and counted
    // once.
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    std::u16string text;
    if (!failed.empty()) {
        // Only the first failure is named. With three failures and two files written, the text is
        // "Could not write <folder><sep><name>: <reason> (and 2 more); 2 written".
        text = u"Could not write " + InFolder(folder, failed.front().Name) + u": " + StatusReason(failed.front().Status);
        if (failed.size() > 1) text::AppendFormat(text, " (and %zu more)", failed.size() - 1);
        if (!written.empty()) text::AppendFormat(text, "; %zu written", written.size());
        return text;
    }
    if (written.empty()) return std::u16string(nothingText);
    if (written.size() == 1) return u"Dump written: " + InFolder(folder, written.front());
    text = text::Format("%zu dumps written to ", written.size());
    text += folder;
    text += u": ";
    for (std::size_t k = 0; k < written.size(); ++k) {
        if (k > 0) text += u", ";
        text += written[k];
    }
    return text;
}

std::u16string ScanStatusText(std::u16string_view folder, const std::vector<std::u16string>& written,
                              const std::vector<DumpFileFailure>& failed, std::optional<std::u16string_view> noDiskText)
{
    // A no-disk text takes precedence over any dump outcome.
    if (noDiskText) return std::u16string(*noDiskText);
    return DumpStatusText(folder, written, failed, u"No disk could be read; no dump was written.");
}
