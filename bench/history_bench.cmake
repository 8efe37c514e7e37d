# History benchmarks: recording cost and memory (no display needed), and the
# plot's redraw time (needs a display, e.g. xvfb-run -a).
add_executable(history_record_bench ${CMAKE_CURRENT_LIST_DIR}/history_record_bench.cpp)
target_link_libraries(history_record_bench PRIVATE history model devaccess_sim counting_new)

add_executable(history_plot_bench ${CMAKE_CURRENT_LIST_DIR}/history_plot_bench.cpp)
target_link_libraries(history_plot_bench PRIVATE history zel_controls)

# The history file: a year of 8 controllers (needs a display for the plot).
add_executable(history_store_bench ${CMAKE_CURRENT_LIST_DIR}/history_store_bench.cpp)
target_link_libraries(history_store_bench PRIVATE history zel_controls)
