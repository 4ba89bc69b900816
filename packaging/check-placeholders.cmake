# Run by cpack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS): warns when a
# setting that goes into the package still holds a placeholder, and names the settings to give
# the configure. packaging/CMakeLists.txt lists the settings in
# CPACK_CRUNCHLET_RELEASE_SETTINGS and passes each one's value as CPACK_<setting>.
#
# A placeholder is an empty setting, or an address in a domain reserved for examples and
# tests (RFC 2606, RFC 6761): example.com, example.net, example.org, or a name under
# .example, .invalid, .test or .localhost.
cmake_policy(VERSION 3.25)
set(reserved_domain
    "(^|[^a-z0-9-])(example\\.(com|net|org)|[a-z0-9-]+\\.(example|invalid|test|localhost))([^a-z0-9.-]|$)")

set(unset "")
set(examples "")
foreach(setting IN LISTS CPACK_CRUNCHLET_RELEASE_SETTINGS)
  set(value "${CPACK_${setting}}")
  string(TOLOWER "${value}" lowered)
  if(value STREQUAL "" OR lowered MATCHES "${reserved_domain}")
    string(APPEND unset "\n  ${setting}  (now \"${value}\")")
    string(APPEND examples " -D${setting}=...")
  endif()
endforeach()

if(unset)
  message(WARNING
    "This package holds placeholders that must not ship. Set these in the build folder, "
    "configure again and build the package again:${unset}\n"
    "for example: cmake -B build${examples}")
endif()
