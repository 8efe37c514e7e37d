# The event loop's delay with N simulated controllers at low-speed timing,
# polled on the GUI thread and on worker threads; needs a display.
add_executable(event_loop_bench ${CMAKE_CURRENT_LIST_DIR}/event_loop_bench.cpp)
target_link_libraries(event_loop_bench PRIVATE zel_gui model devaccess_sim Threads::Threads)
