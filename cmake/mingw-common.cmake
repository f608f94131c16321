# Debian's mingw-w64 compilers with the win32 thread model. The -posix ones link winpthread, which
# imports GetTickCount64 (Windows Vista) and so would keep the exes from starting on Windows 2000
# and XP; nothing here uses std::thread or std::mutex. tests/windows/check_imports.py holds every
# import to the oldest Windows of each exe.
set(CMAKE_C_COMPILER ${KESTREL_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${KESTREL_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${KESTREL_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One self-contained exe: no libstdc++ or libgcc DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The shipped Release exes carry no symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
