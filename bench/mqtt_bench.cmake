# zel-mqtt with 64 simulated controllers through a private mosquitto.
find_package(Threads REQUIRED)
add_executable(mqtt_bench ${CMAKE_CURRENT_LIST_DIR}/mqtt_bench.cpp)
target_link_libraries(mqtt_bench PRIVATE zel_mqtt_bridge zel_headless model devaccess_sim zel_local_broker Threads::Threads)
