# Sources of the device dialogs, added to the zel_gui library.
target_sources(zel_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/config_flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dev_options_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hw_conf_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rreg_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_dialog.cpp)

# The About picture is compiled in as a byte array made from the PNG.
set(ZEL_ABOUT_PICTURE ${CMAKE_CURRENT_LIST_DIR}/about/about_picture.png)
set(ZEL_ABOUT_PICTURE_CPP ${CMAKE_CURRENT_BINARY_DIR}/about_picture.cpp)
add_custom_command(
  OUTPUT ${ZEL_ABOUT_PICTURE_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${ZEL_ABOUT_PICTURE} -DOUTPUT=${ZEL_ABOUT_PICTURE_CPP}
          -DSYMBOL=kAboutPicture -P ${CMAKE_CURRENT_LIST_DIR}/about/embed_file.cmake
  DEPENDS ${ZEL_ABOUT_PICTURE} ${CMAKE_CURRENT_LIST_DIR}/about/embed_file.cmake
  COMMENT "Embedding the About picture"
  VERBATIM)
target_sources(zel_gui PRIVATE ${ZEL_ABOUT_PICTURE_CPP})
