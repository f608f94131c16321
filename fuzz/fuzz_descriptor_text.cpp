// The identifier strings of a storage device descriptor: a descriptor of up to 512 bytes and an
// offset into it (or anywhere else), both from the device, that is from the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disk/descriptor_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 10) return 0;
    int64_t offset = 0;
    std::memcpy(&offset, data, 8);
    const std::size_t length = (data[8] | data[9] << 8) % 513;
    // The descriptor on the heap at exactly its length: a read outside it is caught.
    auto* descriptor = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    std::memset(descriptor, 0, length);
    std::memcpy(descriptor, data + 10, std::min(length, size - 10));

    // Small offsets are the interesting ones; keep most inside the descriptor.
    const int64_t near = offset % 600;
    for (int64_t at : {offset, near}) {
        const std::string text = CleanDescriptorText(descriptor, length, at);
        if (text.size() > length) std::abort();
        for (unsigned char c : text) {
            if (c < 0x20 || c > 0x7E) std::abort();
        }
    }
    CleanDescriptorText(nullptr, length, near);

    uint32_t value = 0;
    std::memcpy(&value, data, 4);
    BusTypeText(value);
    AlignmentText(value);
    TransferText(value);
    std::free(descriptor);
    return 0;
}
