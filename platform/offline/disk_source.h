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

// What a block device says of itself (sysfs and SCSI INQUIRY), and the partitions its kernel lists.
struct DeviceIdentity {
    std::string Vendor, Product, Revision;
    bool Removable = false;
    uint32_t BusType = 0;        // as the storage descriptor numbers buses: 7 USB, 11 S-ATA, ...
    uint32_t MaxTransfer = 0;    // bytes, from queue/max_hw_sectors_kb
    uint32_t AlignmentMask = 0;  // from queue/dma_alignment
    struct KernelPartition {
        uint32_t Number = 0;     // sdaN
        uint64_t Start = 0;      // in 512-byte units, as sysfs gives them
        uint64_t Sectors = 0;
    };
    std::vector<KernelPartition> Partitions;  // by number; none known: empty and KernelListing false
    bool KernelListing = false;
};

class DiskSource : public standin::machine::Medium {
public:
    virtual uint64_t Size() const = 0;         // bytes of the medium
    virtual uint32_t SectorSize() const = 0;   // logical sector size: 512 or 4096
    virtual ImageFormat Format() const = 0;
    // Reads `length` bytes at `offset` (within Size()); a short or failed read is false.
    bool Read(uint64_t offset, uint8_t* out, std::size_t length) const override = 0;
    // Block devices: what they say of themselves; none for images.
    virtual const DeviceIdentity* Identity() const { return nullptr; }
    // What was found wrong with the source so far, one line each: the pass-through paths of a block
    // device that did not answer when it was opened; the chunks of an E01 that failed their
    // checksums (their sectors do not read).
    virtual std::vector<std::string> PathNotes() const { return {}; }
};

// How one file was opened, recorded for every file read as evidence (the image, each E01 segment,
// each VMDK extent file, the block device), so that tests can check that nothing was ever opened
// for writing and an output can be refused when it is one of them.
struct OpenRecord {
    std::string Path;
    ImageFormat Format = ImageFormat::Raw;
    int LibraryFlags = 0;   // the access flags given to the format's library (its read flag), or
                            // the open(2) flags for raw images and devices
    // The access mode (O_RDONLY, O_WRONLY, O_RDWR) of every descriptor of this process that named
    // the file right after it was opened, as the kernel reports it in /proc/self/fdinfo; only when
    // RecordDescriptorModes is on.
    std::vector<int> DescriptorModes;
    // The file's identity when it was opened: from fstat of our own descriptor, or stat of the path
    // for the files a library opens.
    uint64_t Device = 0;
    uint64_t Inode = 0;
    // For a block device, the files read through the loop devices beneath it (its own backing file
    // when it is a loop device; those under a partition or a device-mapper device), by identity:
    // they are examined through the device, whatever name they are reached by now, or none.
    struct FileId {
        uint64_t Device = 0;
        uint64_t Inode = 0;
    };
    std::vector<FileId> BackingFiles;
};
const std::vector<OpenRecord>& OpenRecords();
void ClearOpenRecords();
// Whether the records take the descriptors' access modes (off at start). Finding them walks
// /proc/self/fd at every open, which only the tests that check the modes need.
void RecordDescriptorModes(bool on);

// Opens a disk image by its content: EWF (E01, with its other segments), VHD, VHDX, VMDK, QCOW, or
// else a raw image. Null and *problem set (one line, without the path) when it cannot be opened,
// is truncated, or is of a format this program does not read, or when it or a file it names (an E01
// segment, a VMDK extent) is neither a regular file nor a block device: nothing waits on a FIFO.
std::shared_ptr<const DiskSource> OpenImage(const std::string& path, std::string* problem);

class SgTransport;
// Opens a block device (or a regular file standing in for one) through the kernel's block layer.
// Its pass-through paths are SG_IO requests through `transport` (null: the device's own SG_IO).
std::shared_ptr<const DiskSource> OpenBlockDevice(const std::string& path, std::string* problem,
                                                  std::shared_ptr<const SgTransport> transport = nullptr);

// The sysfs folders of the loop devices that the block device whose sysfs folder is `sysDevice`
// (/sys/dev/block/MAJ:MIN) reads through: itself when it is one, else those under the disk of a
// partition and under the devices a device-mapper (or md) device is made of, followed down.
std::vector<std::string> LoopDevicesBeneath(const std::string& sysDevice);

// The identity of the block device whose sysfs folder is `sysDevice` (/sys/dev/block/MAJ:MIN),
// with the INQUIRY data when the device answered it (empty otherwise).
DeviceIdentity ReadDeviceIdentity(const std::string& sysDevice, const std::vector<uint8_t>& inquiry);

}  // namespace offline
