# How soon a replugged controller is noticed and talked to, by the watch and
# by the shipped programs, and what idle controllers cost on the bus, on
# emulated kernel hidraw controllers (umockdev); it starts itself again
# under umockdev's preload.
add_executable(hotplug_bench ${CMAKE_CURRENT_LIST_DIR}/hotplug_bench.cpp)
target_link_libraries(hotplug_bench PRIVATE zel_hidraw_emulation zel_local_broker model devaccess Threads::Threads)
target_compile_definitions(hotplug_bench PRIVATE
  ZEL_MONITOR_PROGRAM="$<TARGET_FILE:zel-monitor>"
  ZELCTL_PROGRAM="$<TARGET_FILE:zelctl>"
  ZEL_MQTT_PROGRAM="$<TARGET_FILE:zel-mqtt>")
add_dependencies(hotplug_bench zel-monitor zelctl zel-mqtt)
