# The 32-bit Windows console build with the MinGW-w64 cross compiler:
#   cmake -S . -B build-win32 --toolchain cmake/mingw-w64-i686.cmake
# gives build-win32/zorvel.exe, linked statically (no runtime DLLs needed).
# The unit tests need GoogleTest for Windows and stay with the Linux build;
# the Linux test binary runs the end-to-end tests against zorvel.exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(ZORVEL_PLATFORM win32 CACHE STRING "Platform layer folder under support/platform")
set(ZORVEL_TESTS OFF CACHE BOOL "Build the tests")
