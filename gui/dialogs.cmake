# Sources of the device dialogs, added to the zel_gui library.
target_sources(zel_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device_dialogs_stub.cpp)
