# How soon a replugged controller is noticed, on emulated kernel hidraw
# controllers (umockdev); it starts itself again under umockdev's preload.
add_executable(hotplug_bench ${CMAKE_CURRENT_LIST_DIR}/hotplug_bench.cpp)
target_link_libraries(hotplug_bench PRIVATE zel_hidraw_bench model devaccess Threads::Threads)
