# zelctl show beside the window's poll plus one info read, at low-speed timing.
add_executable(zelctl_bench ${CMAKE_CURRENT_LIST_DIR}/zelctl_bench.cpp)
target_link_libraries(zelctl_bench PRIVATE zelctl_lib zel_headless model devaccess_sim)
