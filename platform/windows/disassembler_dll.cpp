// The 16-bit decoder on Windows: diStorm loaded from distorm3.dll beside the exe, when it is there.
#include <windows.h>

#include <distorm.h>

#include "report/disassembler.h"
#include "report/distorm_records.h"

const char* const DecoderUnavailableText = "The 16-bit listing needs distorm3.dll beside Kestrel.exe; it was not found.";

namespace {

using DecodeEntry = _DecodeResult(__cdecl*)(_OffsetType, const unsigned char*, int, _DecodeType, _DecodedInst[],
                                            unsigned int, unsigned int*);

DecodeEntry FindDecoder()
{
    // Only the folder of the exe is searched, never the current folder or the path.
    wchar_t path[MAX_PATH * 2];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2) return nullptr;
    std::wstring dll(path, length);
    const auto slash = dll.find_last_of(L"\\/");
    dll.resize(slash == std::wstring::npos ? 0 : slash + 1);
    dll += L"distorm3.dll";
    HMODULE library = ::LoadLibraryW(dll.c_str());
    if (!library) return nullptr;
    return reinterpret_cast<DecodeEntry>(reinterpret_cast<void*>(::GetProcAddress(library, "distorm_decode64")));
}

}  // namespace

DecodeStatus DecodeBatch16(uint64_t codeOffset, const uint8_t* code, int32_t length, unsigned capacity,
                           std::vector<DecodedInstruction>& records)
{
    static const DecodeEntry decode = FindDecoder();
    records.clear();
    if (!decode) return DecodeStatus::Unavailable;
    std::vector<_DecodedInst> batch(capacity);
    unsigned used = 0;
    const _DecodeResult result = decode(codeOffset, code, length, Decode16Bits, batch.data(), capacity, &used);
    return CollectDecoded(result, batch, used, records);
}
