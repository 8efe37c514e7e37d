# A service without a window (zel-mqtt, zel-web): the program from its
# folder's main.cpp on its library, the same program on the demo's
# simulated controllers (`<name>-demo`, with `DEMO_DEFINE`, not installed),
# its manual page and its systemd unit (installed, not enabled:
# `systemctl enable --now <name>` once configured).
function(zel_add_service name)
  cmake_parse_arguments(ARG "" "LIBRARY;DEMO_DEFINE" "" ${ARGN})
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARY} zel_headless model devaccess CLI11::CLI11)
  add_executable(${name}-demo main.cpp)
  target_compile_definitions(${name}-demo PRIVATE ${ARG_DEMO_DEFINE})
  target_link_libraries(${name}-demo PRIVATE ${ARG_LIBRARY} zel_headless model devaccess_sim zel_sim_demo
                        CLI11::CLI11)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  zel_add_man_page(${name}.1.scd)
  # systemd reads /usr/local/lib as well as /usr/lib.
  install(FILES ${name}.service DESTINATION lib/systemd/system)
endfunction()
