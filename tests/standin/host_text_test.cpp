/*
 * Checks two conversions at the host boundary. Host byte strings go to UTF-16 and back, and must
 * survive that round trip. Host errno values map to the system's statuses, each of which must have
 * reason text of its own.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "app/status_text.h"

#include "platform/standin/standin.h"

namespace {

TEST(HostText, RoundTripsAnyHostBytes)
{
    // Valid UTF-8 of every sequence length, then three byte strings that are not valid UTF-8,
    // since a host path may hold any bytes.
    const std::string cases[] = {
        "/plain/path.bin",
        "/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.bin",  // two-, three- and four-byte forms
        "/latin1-\xE9-name",                                             // not UTF-8
        "/overlong-\xC0\xAF",                                            // an overlong slash
        "/cut-\xE6\x97",                                                 // a sequence cut short
    };
    // ToHost(FromHost(x)) must give x back byte for byte, so FromHost keeps even invalid bytes in
    // a form ToHost can undo.
    for (const std::string& host : cases) EXPECT_EQ(standin::ToHost(standin::FromHost(host)), host) << host;
    EXPECT_EQ(standin::FromHost("/caf\xC3\xA9"), u"/caf\u00E9");
    // A four-byte sequence becomes one character beyond 16 bits, a surrogate pair in the
    // u16string.
    EXPECT_EQ(standin::FromHost("\xF0\x9F\x98\x80"), u"\U0001F600");
}

// Host errors as the system's statuses, each with words of its own in a message: a loop of links
// is not a bare "0xC0000001".
TEST(HostErrors, MappedToStatusesThatHaveWords)
{
    const std::pair<int, native::NTSTATUS> cases[] = {
        {ENOENT, native::StatusObjectNameNotFound},    {ENOTDIR, native::StatusObjectPathNotFound},
        {EACCES, native::StatusAccessDenied},          {EPERM, native::StatusAccessDenied},
        {EROFS, native::StatusAccessDenied},           {EISDIR, native::StatusFileIsADirectory},
        {ENOSPC, native::StatusDiskFull},              {EDQUOT, native::StatusDiskFull},
        {ENAMETOOLONG, native::StatusObjectNameInvalid}, {ELOOP, native::StatusReparsePointNotResolved},
        {EEXIST, native::StatusObjectNameCollision},   {ENOTEMPTY, native::StatusDirectoryNotEmpty},
        {EIO, native::StatusDeviceDataError},          {ENXIO, native::StatusNoSuchDevice},
        {ENODEV, native::StatusNoSuchDevice},          {EMFILE, native::StatusTooManyOpenedFiles},
        {ENFILE, native::StatusTooManyOpenedFiles},    {EFBIG, native::StatusFileTooLarge},
        {EINVAL, native::StatusInvalidParameter},      {ETIMEDOUT, native::StatusIoTimeout},
        {EBUSY, native::StatusSharingViolation},       {ETXTBSY, native::StatusSharingViolation},
    };
    for (const auto& [error, status] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(standin::StatusFromHostError(error), status);
        if (status != native::StatusSharingViolation) {  // that one keeps its number, as ever
            // A reason containing "system status" is the generic wording; each mapped status must
            // have words of its own instead.
            EXPECT_EQ(StatusReason(status).find(u"system status"), std::u16string::npos);
        }
    }
    EXPECT_EQ(standin::StatusFromHostError(EPROTO), native::StatusUnsuccessful);  // no counterpart
    // The loop of links gets its own plain sentence rather than a bare number.
    EXPECT_EQ(StatusReason(native::StatusReparsePointNotResolved), u"a loop of links, or too many links in the path");
    EXPECT_EQ(StatusReason(native::StatusReparsePointEncountered), u"a link stands there (output files never follow links)");
}

}  // namespace
