# Precompiled headers. The toolkit's headers and GoogleTest's are most of what
# the compiler reads for a window or a test file; each set is compiled once
# per build into a holder target and reused by every target of its kind
# (target_precompile_headers REUSE_FROM). A header that a target's flags make
# unusable is read normally, so the result never depends on it.
#
# zel_use_precompiled(TARGET KIND) with KIND one of:
#   GUI       windows code: the toolkit's headers
#   TEST      tests without windows: GoogleTest and the standard library
#   GUI_TEST  window tests: both
set(ZEL_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)
set(ZEL_PCH_STD <string> <vector> <map> <memory> <functional> <mutex> <thread> <chrono> <atomic> <algorithm>)
set(ZEL_PCH_WX <wx/wx.h> <wx/tglbtn.h> <wx/gbsizer.h> <wx/infobar.h> <wx/modalhook.h> <wx/graphics.h>
               <wx/fswatcher.h> <wx/dcbuffer.h> <wx/evtloop.h> <wx/weakref.h> <wx/filename.h>)

function(zel_pch_holder kind)
  set(holder zel_pch_${kind})
  if(TARGET ${holder})
    return()
  endif()
  add_library(${holder} OBJECT ${ZEL_PCH_DIR}/holder.cpp)
  if(kind STREQUAL "GUI")
    target_link_libraries(${holder} PRIVATE zel_wx_gui)
    target_precompile_headers(${holder} PRIVATE ${ZEL_PCH_STD} ${ZEL_PCH_WX})
  elseif(kind STREQUAL "TEST")
    target_link_libraries(${holder} PRIVATE GTest::gtest)
    target_precompile_headers(${holder} PRIVATE ${ZEL_PCH_STD} <gtest/gtest.h>)
  elseif(kind STREQUAL "GUI_TEST")
    target_link_libraries(${holder} PRIVATE zel_wx_gui GTest::gtest)
    target_precompile_headers(${holder} PRIVATE ${ZEL_PCH_STD} ${ZEL_PCH_WX} <gtest/gtest.h>)
  else()
    message(FATAL_ERROR "zel_use_precompiled: unknown kind ${kind}")
  endif()
endfunction()

function(zel_use_precompiled target kind)
  zel_pch_holder(${kind})
  target_precompile_headers(${target} REUSE_FROM zel_pch_${kind})
endfunction()
