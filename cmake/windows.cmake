# The Windows build, included by the top-level CMakeLists.txt when the target is Windows: the
# shared core/ and chip/, platform/win32, the program with its resources, the unit tests (run
# under Wine), and the zip and installer.
enable_language(RC)
# Every program links the C and C++ runtimes in: it needs only the system's DLLs, under Wine
# and on a Windows machine without MinGW's.
add_link_options(-static)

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

  # One Wine prefix for the tests of this folder, made by the first test that needs it.
  set(CRUNCHLET_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CRUNCHLET_WINE_ENV
      "WINEPREFIX=${CRUNCHLET_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  add_test(NAME wine.prefix
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${CRUNCHLET_WINE_PREFIX})
  add_test(NAME wine.stop
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh --stop ${CRUNCHLET_WINE_PREFIX})
  set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS "unit;windows"
                       TIMEOUT 180)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS "unit;windows")
  add_subdirectory(tests/unit)
endif()

add_subdirectory(packaging/windows)
