# A build for the Debian package: Debian's own compiler and linker flags, as dpkg-buildflags
# gives them to every package (with all hardening features: fortified functions, stack
# protector, read-only relocations, immediate binding), and the library folder of the machine's
# architecture. Included by the top CMakeLists.txt before any target exists.
find_program(CRUNCHLET_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
find_program(CRUNCHLET_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)

# dpkg-buildflags --get FLAG, run in the source folder so that its file prefix map makes the
# paths in the binaries relative to it.
function(crunchlet_dpkg_flag flag out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${CRUNCHLET_DPKG_BUILDFLAGS} --get ${flag}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

crunchlet_dpkg_flag(CPPFLAGS cppflags)
crunchlet_dpkg_flag(CXXFLAGS cxxflags)
crunchlet_dpkg_flag(LDFLAGS ldflags)
# CMake has no variable for the preprocessor's flags: they go with the compiler's.
string(APPEND CMAKE_CXX_FLAGS " ${cppflags} ${cxxflags}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${ldflags}")
endforeach()

execute_process(
  COMMAND ${CRUNCHLET_DPKG_ARCHITECTURE} -qDEB_HOST_MULTIARCH
  OUTPUT_VARIABLE CRUNCHLET_DEB_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
