# Tests of the main window: the device panel and list view with stand-in
# devices, the application and main frame on a simulator, and the
# program's start-up and ending in a child process.
# Compiled once for these tests and the soak.
add_library(main_window_support STATIC ${CMAKE_CURRENT_LIST_DIR}/main_window_support.cpp)
target_include_directories(main_window_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                                                      ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(main_window_support PUBLIC zel_gui model)
zel_use_precompiled(main_window_support GUI)

zel_add_test(gui_panel_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_test.cpp ${CMAKE_CURRENT_LIST_DIR}/panel_layouts_test.cpp
  LIBS main_window_support wx_test_env zel_gui model devaccess_sim)

zel_add_test(gui_main_frame_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_frame_test.cpp
  LIBS main_window_support wx_test_env zel_gui model devaccess_sim)
set_tests_properties(gui_main_frame_test PROPERTIES COST 20) # started early (see tests/soak)

zel_add_test(gui_history_wiring_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_wiring_test.cpp
  LIBS main_window_support dialog_test_support wx_test_env zel_gui model devaccess_sim)

# Runs the program's own start-up; each case in a child process. Also starts
# the built programs themselves.
zel_add_test(gui_startup_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp ${CMAKE_CURRENT_LIST_DIR}/built_program.cpp
  LIBS zel_gui model devaccess_sim zel_sim_demo)
add_dependencies(gui_startup_test zel-monitor zel-monitor-demo)
set_tests_properties(gui_startup_test PROPERTIES COST 24) # started early (see tests/soak)
target_compile_definitions(gui_startup_test PRIVATE
  ZEL_MONITOR_BINARY="$<TARGET_FILE:zel-monitor>"
  ZEL_MONITOR_DEMO_BINARY="$<TARGET_FILE:zel-monitor-demo>"
  ZEL_MONITOR_VERSION="${PROJECT_VERSION}")

# The picture of the demo's history window in the README
# (scripts/screenshot-history.sh).
add_executable(history-screenshot ${CMAKE_CURRENT_LIST_DIR}/history_screenshot.cpp)
target_link_libraries(history-screenshot PRIVATE zel_gui model devaccess_sim zel_sim_demo wx_pump)

# The same windows with the device list on worker threads.
zel_add_test(gui_threaded_window_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threaded_window_test.cpp
  LIBS main_window_support wx_test_env zel_gui model devaccess_sim)
zel_add_test(gui_threaded_close_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threaded_close_test.cpp
  LIBS main_window_support wx_test_env zel_gui model devaccess_sim)
