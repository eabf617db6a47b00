# Cross build of ZIPKOPIA.EXE with mingw-w64 (Debian: g++-mingw-w64-x86-64,
# libz-mingw-w64-dev). Everything is linked statically: one .exe that needs no DLL beyond
# those of Windows itself. Test programs run under Wine.
#
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model lacks.
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib from libz.a, and the compiler's own runtime (libstdc++, libgcc, winpthread) too.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ZIPKOPIA_WINE NAMES wine wine64)
if(ZIPKOPIA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZIPKOPIA_WINE})
endif()
