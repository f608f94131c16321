// The Sleuth Kit's generic volume opener names every file system the library reads, and with it
// the APFS code (C++ with static constructors, run at every start of the program) and an entropy
// test for encrypted volumes (the only user of libm). This program opens NTFS volumes only, always
// with TSK_FS_TYPE_NTFS (boot_files.cpp), for which the opener goes straight to the NTFS code and
// calls neither. These answer in their place as a library built without APFS would: nothing opens,
// no encryption is detected.
//
// They must be objects of the program itself, not members of an archive: the linker takes them
// before it reads The Sleuth Kit's archive, and so never pulls the library's own definitions in.
// Should a later version of the library call them from another member, the link fails with a
// duplicate definition rather than running without APFS unnoticed.
#include <cstdint>

#include <tsk/libtsk.h>

extern "C" {

TSK_FS_INFO* apfs_open(TSK_IMG_INFO*, TSK_OFF_T, TSK_FS_TYPE_ENUM, const char*)
{
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_FS_UNSUPTYPE);
    tsk_error_set_errstr("APFS is not read by this program");
    return nullptr;
}

TSK_FS_INFO* apfs_open_auto_detect(TSK_IMG_INFO* image, TSK_OFF_T offset, TSK_FS_TYPE_ENUM type, uint8_t)
{
    return apfs_open(image, offset, type, "");
}

// No encryption detected: the caller then reports the volume as not recognised.
struct encryption_detected_result;
encryption_detected_result* detectVolumeEncryption(TSK_IMG_INFO*, TSK_DADDR_T) { return nullptr; }

}  // extern "C"
