# zel_add_man_page(SOURCE)
# Builds a manual page from scdoc source at build time and installs it. The
# source is named after the page, e.g. zelctl.1.scd for zelctl(1); it may use
# @VARIABLE@ references to the build's variables (@PROJECT_VERSION@). The page
# is gzipped as Debian installs manual pages.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)

function(zel_add_man_page source)
  get_filename_component(source "${source}" ABSOLUTE)
  get_filename_component(file "${source}" NAME)
  string(REGEX REPLACE "\\.scd$" "" page "${file}")
  if(NOT page MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "zel_add_man_page: ${file} is not named PAGE.SECTION.scd")
  endif()
  set(section ${CMAKE_MATCH_1})

  set(configured "${CMAKE_CURRENT_BINARY_DIR}/${file}")
  configure_file("${source}" "${configured}" @ONLY)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${page}.gz")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC} -DGZIP=${GZIP} -DINPUT=${configured}
            -DOUTPUT=${output} -P ${ZEL_MAN_PAGE_SCRIPT}
    DEPENDS "${configured}" ${ZEL_MAN_PAGE_SCRIPT}
    COMMENT "Making the manual page ${page}"
    VERBATIM)
  add_custom_target(man-${page} ALL DEPENDS "${output}")
  install(FILES "${output}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

set(ZEL_MAN_PAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_man_page.cmake)
