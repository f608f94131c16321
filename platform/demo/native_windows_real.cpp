// The real Windows layer, compiled into the namespace realnative for the demo window's router.
#define KESTREL_NATIVE_IMPL realnative
#include "platform/windows/native_windows.cpp"
