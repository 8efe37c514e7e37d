# One version for every program, the package and the manual pages:
# project(VERSION) names it, CHANGELOG.md dates it. The release date is read
# from the changelog's heading for this version ("## [1.2.0] - 2027-01-31"),
# so a version without a changelog entry does not configure. debian/rules
# holds debian/changelog to the same version and date.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md zel_release_heading
     REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(NOT zel_release_heading)
  message(FATAL_ERROR "CHANGELOG.md has no heading \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" for this version")
endif()
string(REGEX MATCH "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$" ZEL_RELEASE_DATE "${zel_release_heading}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zel_version.h.in ${PROJECT_BINARY_DIR}/generated/zel_version.h @ONLY)
add_library(zel_version INTERFACE)
target_include_directories(zel_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
