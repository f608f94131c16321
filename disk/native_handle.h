// One open native handle (a file, a device or a registry key) and its owner: the handle is closed
// with NtClose when the owner goes or takes another, on every path. Move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/native.h"

class NativeHandle {
public:
    NativeHandle() = default;
    explicit NativeHandle(native::Handle handle) : handle_(handle) {}
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;
    NativeHandle(NativeHandle&& other) noexcept : handle_(other.Release()) {}
    NativeHandle& operator=(NativeHandle&& other) noexcept
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~NativeHandle() { Reset(); }

    // NtCreateFile of a native path (a device path, or "\??\" and a Win32 path). A handle held
    // before is closed first; on failure the owner holds none.
    native::NTSTATUS Open(std::u16string_view path, uint32_t access, uint32_t fileAttributes, uint32_t share,
                          uint32_t disposition, uint32_t options)
    {
        Reset();
        return native::NtCreateFile(&handle_, access, native::ObjectAttributes{path}, fileAttributes, share,
                                    disposition, options);
    }
    // NtOpenKey of a registry path, with the same rules.
    native::NTSTATUS OpenKey(std::u16string_view path, uint32_t access)
    {
        Reset();
        return native::NtOpenKey(&handle_, access, native::ObjectAttributes{path});
    }

    // NtDeviceIoControlFile on the handle.
    native::NTSTATUS Control(uint32_t code, void* input, uint32_t inputLength, void* output,
                             uint32_t outputLength) const
    {
        return native::NtDeviceIoControlFile(handle_, code, input, inputLength, output, outputLength);
    }

    // One NtWriteFile of `length` bytes at the file's current position; more than a single write
    // can move is an invalid parameter, and nothing is written.
    native::NTSTATUS Write(const void* bytes, std::size_t length) const
    {
        if (length > UINT32_MAX) return native::StatusInvalidParameter;
        return native::NtWriteFile(handle_, bytes, static_cast<uint32_t>(length), nullptr, nullptr);
    }

    native::Handle Get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }

    // Gives up the handle without closing it; the caller closes it.
    native::Handle Release() { return std::exchange(handle_, 0); }

    // Closes the handle held, if any, and takes `handle`.
    void Reset(native::Handle handle = 0)
    {
        if (handle_) native::NtClose(handle_);
        handle_ = handle;
    }

private:
    native::Handle handle_ = 0;
};
