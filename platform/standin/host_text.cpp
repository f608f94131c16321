/*
 * Converts between host text in UTF-8 and UTF-16 so that host bytes survive a round trip. FromHost
 * carries each byte it cannot decode as the lone unit 0xDC00 plus the byte, and ToHost writes that
 * unit back as the same byte. StatusFromHostError maps errno values onto native statuses.
 */
#include "platform/standin/standin.h"

#include <cerrno>

namespace standin {

std::u16string FromHost(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1; cp = b0 & 0x1F; min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2; cp = b0 & 0x0F; min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3; cp = b0 & 0x07; min = 0x10000;
        } else {
            // Bytes 0x80 to 0xBF and 0xF8 to 0xFF cannot start a sequence.
            extra = SIZE_MAX;
        }
        // Every continuation byte must lie inside the text. A sequence cut off at the end fails,
        // and its lead byte is carried alone.
        bool valid = extra != SIZE_MAX && i + extra < text.size();
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        // For example, C0 80 decodes to 0, which is below min 0x80 and so overlong. ED A0 80
        // decodes to 0xD800, a surrogate.
        if (valid && extra > 0 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            valid = false;  // overlong forms, surrogates and values past Unicode
        }
        if (!valid) {
            // One undecodable byte, carried as a lone low surrogate.
            out.push_back(static_cast<char16_t>(0xDC00 + b0));
            // Only bytes of 0x80 and above fail, so the units run from 0xDC80 to 0xDCFF. Decoding
            // resumes at the next byte, so each stray continuation byte is carried on its own.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // For example, U+1F600 leaves 0xF600, which gives the high unit 0xD83D and the low
            // unit 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

std::string ToHost(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // Only 0xDC80 to 0xDCFF carry host bytes. Other lone surrogates, such as 0xDC00 to 0xDC7F,
        // become U+FFFD below.
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));  // an undecodable host byte
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate that no host byte produced
        }
        // The code point is written in one to four bytes, chosen by its range.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

native::NTSTATUS StatusFromHostError(int error)
{
    // Several errors share one status, and any errno not listed gives StatusUnsuccessful.
    switch (error) {
    case ENOENT: return native::StatusObjectNameNotFound;
    case ENOTDIR: return native::StatusObjectPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return native::StatusAccessDenied;
    case EISDIR: return native::StatusFileIsADirectory;
#ifdef EDQUOT  // not in every C library (the demo window's build has none)
    case EDQUOT:
#endif
    case ENOSPC: return native::StatusDiskFull;
    case ENAMETOOLONG: return native::StatusObjectNameInvalid;
    case ENOMEM: return native::StatusNoMemory;
#ifdef ELOOP
    // A loop of links, or too many of them, counts as a link that could not be resolved.
    case ELOOP: return native::StatusReparsePointNotResolved;
#endif
#ifdef ETXTBSY
    // A running program's file opened for writing reports the same status as a busy device.
    case ETXTBSY:
#endif
    case EBUSY: return native::StatusSharingViolation;
    case EEXIST: return native::StatusObjectNameCollision;
    case ENOTEMPTY: return native::StatusDirectoryNotEmpty;
    case EIO: return native::StatusDeviceDataError;
    case ENXIO:
    case ENODEV: return native::StatusNoSuchDevice;
    case EMFILE:
    case ENFILE: return native::StatusTooManyOpenedFiles;
    case EFBIG: return native::StatusFileTooLarge;
    case EINVAL: return native::StatusInvalidParameter;
#ifdef ETIMEDOUT
    case ETIMEDOUT: return native::StatusIoTimeout;
#endif
    default: return native::StatusUnsuccessful;
    }
}

}  // namespace standin
