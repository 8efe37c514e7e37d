# System libraries, all from the distribution's packages.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)

# hidapi's header alone, for code that is linked against either the real
# hidapi or the simulator.
add_library(zel_hidapi_headers INTERFACE)
target_include_directories(zel_hidapi_headers INTERFACE ${HIDAPI_INCLUDE_DIRS})

if(ZEL_FUZZ)
  return()
endif()

# udev's events tell the programs when a controller comes or goes.
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)

# wxWidgets through wx-config: zel_wx_base (wxBase only) and zel_wx_gui.
find_program(WX_CONFIG NAMES wx-config REQUIRED)
function(zel_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs} OUTPUT_VARIABLE cxxflags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs} OUTPUT_VARIABLE ldflags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
  # wxBase's flags say wxUSE_GUI=0; they reach every target that also links
  # the GUI libraries through the model, so leave the setting to wx's defaults.
  list(REMOVE_ITEM cxxflags -DwxUSE_GUI=0)
  separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
  add_library(${name} INTERFACE)
  target_compile_options(${name} INTERFACE ${cxxflags})
  target_link_libraries(${name} INTERFACE ${ldflags})
endfunction()
zel_wx_target(zel_wx_base base)
zel_wx_target(zel_wx_gui "core,base")

# Command lines: CLI11 (header-only).
find_package(CLI11 CONFIG REQUIRED)

# Only the tests and the benchmarks need these; a build that is only
# installed (the Debian packages) goes without.
if(ZEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()

# GUI tests pick their display when they run (tests/gui/run_on_display.sh).
set(ZEL_GUI_LAUNCHER bash ${PROJECT_SOURCE_DIR}/tests/gui/run_on_display.sh)
