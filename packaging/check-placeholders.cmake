# Run by cpack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS): stops when the
# build was not made for the Debian package, and warns when a setting that goes into the
# package still holds a placeholder, naming the settings to give the configure.
# packaging/CMakeLists.txt lists the settings in CPACK_CRUNCHLET_RELEASE_SETTINGS and passes
# each one's value as CPACK_<setting>.
#
# A placeholder is an address in a domain reserved for examples and tests (RFC 2606, RFC 6761):
# example.com, example.net, example.org, or a name under .example, .invalid, .test or
# .localhost. An empty address is none: it is left out of the package.
cmake_policy(VERSION 3.25)
if(CPACK_CRUNCHLET_NOT_FOR_DEBIAN)
  message(FATAL_ERROR
    "This build was not configured for the Debian package: its program goes to bin/, without "
    "Debian's compiler flags or changelog. scripts/package-deb.sh makes the package (or "
    "configure a build of its own with -DCRUNCHLET_DEBIAN_PACKAGE=ON and run cpack there).")
endif()
set(reserved_domain
    "(^|[^a-z0-9-])(example\\.(com|net|org)|[a-z0-9-]+\\.(example|invalid|test|localhost))([^a-z0-9.-]|$)")

set(unset "")
set(examples "")
foreach(setting IN LISTS CPACK_CRUNCHLET_RELEASE_SETTINGS)
  set(value "${CPACK_${setting}}")
  string(TOLOWER "${value}" lowered)
  if(lowered MATCHES "${reserved_domain}")
    string(APPEND unset "\n  ${setting}  (now \"${value}\")")
    string(APPEND examples " -D${setting}=...")
  endif()
endforeach()

if(unset)
  message(WARNING
    "This package holds placeholders that must not ship. Set these in the build folder, "
    "configure again and build the package again:${unset}\n"
    "for example: cmake -B build/deb${examples} (or, for the maintainer, DEBFULLNAME and DEBEMAIL "
    "set in the environment of a new configure)")
endif()
