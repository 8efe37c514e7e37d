# zel-web with 8 simulated controllers and 1 or 20 browsers' event streams.
find_package(Threads REQUIRED)
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
add_executable(web_bench ${CMAKE_CURRENT_LIST_DIR}/web_bench.cpp)
target_link_libraries(web_bench PRIVATE zel_web zel_headless model devaccess_sim Threads::Threads PkgConfig::HTTPLIB)
