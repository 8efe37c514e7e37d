# Device model benchmarks against the simulated bench (run by hand, see README).
add_executable(model_bench ${CMAKE_CURRENT_LIST_DIR}/model_bench.cpp)
target_link_libraries(model_bench PRIVATE model devaccess_sim counting_new benchmark::benchmark)
