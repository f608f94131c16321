// A library that calls itself Cryptdll, for the test that plants it beside the console exe under
// Wine (tests/windows/wine_plover_test.sh): a program that loads its MD5 provider by a bare name
// would find this one first, and its digests would all read EE EE ... EE. Kestrel must load the
// system's from the system folder. Not shipped.
#include <windows.h>

#include <cstring>

extern "C" {

__declspec(dllexport) void WINAPI MD5Init(unsigned char* context) { std::memset(context, 0, 104); }

__declspec(dllexport) void WINAPI MD5Update(unsigned char*, const void*, unsigned int) {}

__declspec(dllexport) void WINAPI MD5Final(unsigned char* context) { std::memset(context + 88, 0xEE, 16); }
}
