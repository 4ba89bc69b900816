# Cross-builds the native Windows program (x86-64) on Linux with mingw-w64; the configure
# preset "windows" (CMakePresets.json) names this file:
#
#   cmake --preset windows
#
# Programs built here run under Wine (wine64 only: a 64-bit Wine that never needs the 32-bit
# loader), which is how ctest runs the Windows tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
# The POSIX thread model: the full C++ standard library; -static leaves no DLL of it to ship.
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package puts the 64-bit loader here; the "wine" launcher would pick the
# 32-bit one if wine32 were ever installed.
find_program(CRUNCHLET_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT CRUNCHLET_WINE64)
  find_program(CRUNCHLET_WINE64 wine64)
endif()
if(CRUNCHLET_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CRUNCHLET_WINE64})
endif()
