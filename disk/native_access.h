// The access masks, share modes, dispositions and create options that the core passes to the
// native layer, under the system's own names and with the system's values, in one place. Not for a
// file that includes the system's headers, which define the same names as macros.
#pragma once

#include <cstdint>

namespace native_access {

// Desired access: files and devices.
inline constexpr uint32_t FILE_GENERIC_READ = 0x120089;
inline constexpr uint32_t FILE_GENERIC_WRITE = 0x120116;
inline constexpr uint32_t FILE_GENERIC_READ_WRITE = 0x12019F;
inline constexpr uint32_t GENERIC_READ_SYNCHRONIZE = 0x80100000u;
inline constexpr uint32_t GENERIC_READ_WRITE_SYNCHRONIZE = 0xC0100000u;
inline constexpr uint32_t SYNCHRONIZE_READ_DATA = 0x100001;
inline constexpr uint32_t SYNCHRONIZE_APPEND_DATA = 0x100004;
inline constexpr uint32_t FILE_READ_DATA = 0x1;
inline constexpr uint32_t FILE_LIST_DIRECTORY = 0x1;  // the same bit as FILE_READ_DATA, on a folder
inline constexpr uint32_t SYNCHRONIZE = 0x100000;

// Desired access: registry keys.
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_QUERY_VALUE = 1;

// File attributes.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 1;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// Share access.
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
inline constexpr uint32_t FILE_SHARE_READ_WRITE = 3;
inline constexpr uint32_t FILE_SHARE_DELETE = 4;
inline constexpr uint32_t FILE_SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Create dispositions.
inline constexpr uint32_t FILE_OPEN = 1;
inline constexpr uint32_t FILE_OPEN_IF = 3;
inline constexpr uint32_t FILE_OVERWRITE_IF = 5;

// Create options, and the sets of them the opens use.
inline constexpr uint32_t FILE_DIRECTORY_FILE = 0x01;
inline constexpr uint32_t FILE_NO_INTERMEDIATE_BUFFERING = 0x08;
inline constexpr uint32_t FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
inline constexpr uint32_t FILE_NON_DIRECTORY_FILE = 0x40;
inline constexpr uint32_t FILE_RANDOM_ACCESS = 0x800;
inline constexpr uint32_t FILE_OPEN_REPARSE_POINT = 0x200000;

inline constexpr uint32_t OPTIONS_SYNCHRONOUS = FILE_SYNCHRONOUS_IO_NONALERT;
inline constexpr uint32_t OPTIONS_PASS_THROUGH = OPTIONS_SYNCHRONOUS | FILE_NON_DIRECTORY_FILE;
inline constexpr uint32_t OPTIONS_QUERY = OPTIONS_SYNCHRONOUS | FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING;
inline constexpr uint32_t OPTIONS_WRITE = OPTIONS_SYNCHRONOUS | FILE_NON_DIRECTORY_FILE | FILE_RANDOM_ACCESS;
// The files the program writes open a link at their path as the link itself, never its target.
inline constexpr uint32_t OPTIONS_WRITE_NO_LINK = OPTIONS_WRITE | FILE_OPEN_REPARSE_POINT;
// A folder of a file system, to be listed; a file of one, to be read.
inline constexpr uint32_t OPTIONS_LIST_FOLDER = OPTIONS_SYNCHRONOUS | FILE_DIRECTORY_FILE;
inline constexpr uint32_t OPTIONS_READ_FILE = OPTIONS_SYNCHRONOUS | FILE_NON_DIRECTORY_FILE;
static_assert(OPTIONS_PASS_THROUGH == 0x60 && OPTIONS_QUERY == 0x68 && OPTIONS_WRITE == 0x860);
static_assert(OPTIONS_LIST_FOLDER == 0x21 && OPTIONS_READ_FILE == 0x60);

}  // namespace native_access
