# The Windows build, included by the top-level CMakeLists.txt when the target is Windows: the
# shared core/ and chip/, platform/win32, the program with its resources, the unit tests (run
# under Wine), and the zip and installer.
enable_language(RC)
# Every program links the C and C++ runtimes in: it needs only the system's DLLs, under Wine
# and on a Windows machine without MinGW's.
add_link_options(-static)
# The PE header's security and compatibility marks that every MSVC-built program has: ASLR
# (64-bit, high entropy), no code run from data pages, and terminal-server aware (no
# compatibility shims on Remote Desktop hosts). binutils sets the first three by default; they
# are named anyway, so that a toolchain whose defaults differ cannot drop them unseen.
# tests/install checks them in crunchlet.exe. Control Flow Guard would need a toolchain this
# one is not (mingw-w64's GCC cannot emit it).
add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat
                 LINKER:--tsaware)

# The oldest Windows the program runs on: Windows 10 version 1607 (build 14393), the first
# with GetDpiForWindow. The installer refuses older ones, and tests/install checks that no
# function crunchlet.exe imports is newer.
set(CRUNCHLET_WINDOWS_MINIMUM 10.0.14393 CACHE INTERNAL "Oldest Windows version supported")
set(CRUNCHLET_WINDOWS_MINIMUM_NAME "Windows 10 version 1607" CACHE INTERNAL
    "The same, as Windows names it")

add_subdirectory(platform)
add_subdirectory(app)

if(CRUNCHLET_TESTS)
  # GoogleTest built from Debian's sources (package googletest) with the cross compiler: the
  # installed libgtest is a Linux library.
  set(CRUNCHLET_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${CRUNCHLET_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()

  # One Wine prefix for the tests of this folder, made by the first test that needs it. The
  # other tests copy it, so nothing runs in it: a wineserver there would rewrite its registry
  # files while another test copies them. The unit tests share a copy of their own.
  set(CRUNCHLET_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(unit_prefix ${CMAKE_BINARY_DIR}/wineprefix-unit)
  # No Mono, no Gecko, and no menu builder, which would write menu entries and icons for the
  # Start-menu shortcuts the installer makes into the home folder of whoever runs the tests.
  set(CRUNCHLET_WINE_ENV
      "WINEPREFIX=${unit_prefix};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d")
  set(wine_prefix_sh ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh)
  add_test(NAME wine.prefix
           COMMAND bash -c "bash \"$1\" \"$2\" && bash \"$1\" --stop \"$3\" && rm -rf -- \"$3\" && cp -a -- \"$2\" \"$3\""
                   wine-prefix ${wine_prefix_sh} ${CRUNCHLET_WINE_PREFIX} ${unit_prefix})
  add_test(NAME wine.stop
           COMMAND bash -c "bash \"$1\" --stop \"$2\" && bash \"$1\" --stop \"$3\""
                   wine-stop ${wine_prefix_sh} ${CRUNCHLET_WINE_PREFIX} ${unit_prefix})
  set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS windows
                       TIMEOUT 180)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS windows)
  add_subdirectory(tests/unit)
  add_subdirectory(tests/tools/windows)
endif()

add_subdirectory(packaging/windows)
