// The Sleuth Kit 4.11 appends a few words to its second error text (errstr2, 1,024 bytes) at each
// level that passes an error up, and its tsk_error_errstr2_concat writes past the text's end once
// the text is full: it overwrites the terminating zero with a space at 1,023 bytes, and the next
// call measures the text past its end and writes beyond it. An error passed up through about 70
// levels of its NTFS reading fills the text: a volume whose file records chain 200 attribute lists
// (ntfs_proc_attrlist adds " - proc_attrlist" at each) ends in a corrupt heap and an abort.
//
// The link takes every call the library makes to tsk_error_errstr2_concat here instead
// (--wrap, CMakeLists.txt): the same text appended, and whatever does not fit dropped. Like
// tsk_without_apfs.cpp, an object of each program that links the offline machine.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tsk/libtsk.h>

extern "C" void __wrap_tsk_error_errstr2_concat(const char* format, ...)
{
    char* text = tsk_error_get_info()->errstr2;  // TSK_ERROR_STRING_MAX_LENGTH + 1 bytes
    const std::size_t used = strnlen(text, TSK_ERROR_STRING_MAX_LENGTH);
    // A space, then the words, as the library joins them; nothing when not even one would fit.
    if (used + 2 >= TSK_ERROR_STRING_MAX_LENGTH) return;
    text[used] = ' ';
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + used + 1, TSK_ERROR_STRING_MAX_LENGTH - used - 1, format, arguments);
    va_end(arguments);
}
