# The settings file's load, merge and save at 400 and 40,000 sections.
add_executable(settings_bench ${CMAKE_CURRENT_LIST_DIR}/settings_bench.cpp)
target_link_libraries(settings_bench PRIVATE settings)
