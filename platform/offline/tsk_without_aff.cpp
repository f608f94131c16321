// The Sleuth Kit's archive carries its whole image layer, and with it a reader of AFF images that
// calls AFFLIB. This program never asks The Sleuth Kit to open an image file (boot_files.cpp hands
// it the disk sources' own reader through tsk_img_open_external), so that reader is never called;
// linking AFFLIB for it would load curl, GnuTLS and Kerberos into every start. These answer in
// AFFLIB's place as a library without AFF support would: nothing opens, every call fails.
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {

struct NoAffFile;

NoAffFile* af_open(const char*, int, int)
{
    errno = ENOTSUP;
    return nullptr;
}
int af_identify_file_type(const char*, int) { return -1; }
int64_t af_get_imagesize(NoAffFile*) { return -1; }
uint64_t af_seek(NoAffFile*, int64_t, int) { return UINT64_MAX; }
int af_read(NoAffFile*, unsigned char*, size_t) { return -1; }
int af_eof(NoAffFile*) { return 1; }
int af_close(NoAffFile*) { return -1; }
int af_get_seg(NoAffFile*, const char*, uint32_t*, unsigned char*, size_t*) { return -1; }
int af_cannot_decrypt(NoAffFile*) { return -1; }

}  // extern "C"
