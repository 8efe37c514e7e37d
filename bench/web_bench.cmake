# zel-web with 8 simulated controllers: 1, 20 and 500 open pages, and a
# browser beside 200 slow clients.
find_package(Threads REQUIRED)
add_executable(web_bench ${CMAKE_CURRENT_LIST_DIR}/web_bench.cpp)
target_link_libraries(web_bench PRIVATE zel_web zel_headless model devaccess_sim Threads::Threads zel_web_test_support)
