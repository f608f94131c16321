// A disk image of any bytes, opened by content as --image opens it (raw, E01, VHD, VHDX, VMDK,
// QCOW2) and read at its first, last and a few middle sectors. The input is the image file itself,
// written as image.E01 in the work folder (the name lets libewf find its set; the content decides
// the format). The open must end with a source or one line of problem, and a source must refuse
// what lies past its end.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/work_folder.h"
#include "platform/offline/disk_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = (fuzz::WorkFolder::Get().Path() / "image.E01").string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    {
        std::string problem;
        std::shared_ptr<const offline::DiskSource> source = offline::OpenImage(path, &problem);
        if (!source) {
            if (problem.empty() || problem.find('\n') != std::string::npos) fuzz::Fail();
        } else {
            const uint64_t bytes = source->Size();
            const uint32_t sector = source->SectorSize();
            if (sector != 512 && sector != 4096) fuzz::Fail();
            if (bytes < 512) fuzz::Fail();  // the open reads the first and last sectors
            std::vector<uint8_t> buffer(2 * 4096);
            const uint64_t sectors = bytes / 512;
            for (const uint64_t at : {uint64_t{0}, sectors - 1, sectors / 2, sectors / 3, uint64_t{1}, uint64_t{63}}) {
                if (at < sectors) source->Read(at * 512, buffer.data(), 512);
            }
            // Past the end: refused, whatever the format.
            if (source->Read(bytes - 512, buffer.data(), 1024)) fuzz::Fail();
            if (source->Read(bytes, buffer.data(), 512)) fuzz::Fail();
            (void)source->PathNotes();
        }
    }
    offline::ClearOpenRecords();
    fuzz::WorkFolder::Get().Empty();
    return 0;
}
