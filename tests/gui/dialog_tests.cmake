# Tests of the device dialogs, with real windows under Xvfb and simulated
# controllers.
# The dialogs' number reader on its own, checked against the C library.
zel_add_test(dialog_number_text_test SOURCES dialog_number_text_test.cpp LIBS model)

add_library(dialog_test_support STATIC dialog_test_support.cpp dialog_typing.cpp)
target_link_libraries(dialog_test_support PUBLIC wx_test_env zel_gui ${CMAKE_DL_LIBS})

zel_add_test(gui_options_dialog_test GUI SOURCES dialog_options_test.cpp
             LIBS dialog_test_support wx_test_env zel_gui model devaccess_sim)

add_library(dialog_sim_fixture STATIC dialog_sim_fixture.cpp)
target_link_libraries(dialog_sim_fixture PUBLIC dialog_test_support zel_sim)

zel_add_test(gui_hwconf_dialog_test GUI SOURCES dialog_hwconf_test.cpp
             LIBS dialog_sim_fixture dialog_test_support wx_test_env zel_gui model devaccess_sim)
zel_add_test(gui_rreg_dialog_test GUI SOURCES dialog_rreg_test.cpp
             LIBS dialog_sim_fixture dialog_test_support wx_test_env zel_gui model devaccess_sim)
zel_add_test(gui_about_dialog_test GUI SOURCES dialog_about_test.cpp
             LIBS dialog_test_support wx_test_env zel_gui model devaccess_sim)
target_compile_definitions(gui_about_dialog_test PRIVATE
  ZEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZEL_PROJECT_VERSION="${PROJECT_VERSION}")

# The whole program in a child process, ended with its dialogs open.
zel_add_test(gui_dialog_shutdown_test GUI SOURCES dialog_shutdown_test.cpp
             LIBS zel_gui model devaccess_sim)

# Not a test: makes the README's picture of the hardware configuration dialog
# (scripts/screenshot-dialogs.sh).
add_executable(dialog-screenshot dialog_screenshot.cpp)
target_link_libraries(dialog-screenshot PRIVATE zel_gui model devaccess_sim wx_pump)
