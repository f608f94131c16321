// Disk sources of the offline machine (Linux): a disk image of any format this program reads, or
// a block device, opened read-only and read by byte offset. The stand-in machine serves its disk
// devices from them (standin::machine::Medium).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/standin/standin_machine.h"

namespace offline {

enum class ImageFormat { Raw, Ewf, Vhd, Vhdx, Vmdk, Qcow, BlockDevice };

// "raw", "E01", "VHD", "VHDX", "VMDK", "QCOW2", "block device".
const char* FormatName(ImageFormat format);

class DiskSource : public standin::machine::Medium {
public:
    virtual uint64_t Size() const = 0;         // bytes of the medium
    virtual uint32_t SectorSize() const = 0;   // logical sector size: 512 or 4096
    virtual ImageFormat Format() const = 0;
    // Reads `length` bytes at `offset` (within Size()); a short or failed read is false.
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const override = 0;
};

// How one image was opened, recorded for every open so that tests can check that nothing was ever
// opened for writing.
struct OpenRecord {
    std::string Path;
    ImageFormat Format = ImageFormat::Raw;
    int LibraryFlags = 0;   // the access flags given to the format's library (its read flag), or
                            // the open(2) flags for raw images and devices
    // The access mode (O_RDONLY, O_WRONLY, O_RDWR) of every descriptor of this process that named
    // the file right after it was opened, as the kernel reports it in /proc/self/fdinfo.
    std::vector<int> DescriptorModes;
};
const std::vector<OpenRecord>& OpenRecords();
void ClearOpenRecords();

// Opens a disk image by its content: EWF (E01, with its other segments), VHD, VHDX, VMDK, QCOW, or
// else a raw image. Null and *problem set (one line, without the path) when it cannot be opened,
// is truncated, or is of a format this program does not read.
std::shared_ptr<const DiskSource> OpenImage(const std::string& path, std::string* problem);

// Opens a block device (or a regular file standing in for one) through the kernel's block layer.
std::shared_ptr<const DiskSource> OpenBlockDevice(const std::string& path, std::string* problem);

}  // namespace offline
