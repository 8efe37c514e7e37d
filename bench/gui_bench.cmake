# A timed run of the program's real event loop on simulated controllers
# (CPU time per second idle and busy, resident memory); needs a display.
find_package(Threads REQUIRED)
add_executable(gui_bench ${CMAKE_CURRENT_LIST_DIR}/gui_bench.cpp)
target_link_libraries(gui_bench PRIVATE zel_gui model devaccess_sim Threads::Threads)
