# One scope's page of the terminal hardware or printer settings: the page source
# (<NLV>/hardware/<page>.htm, a framed page) with the lines of other scopes left
# out and its scope words filled in, then joined to the frame and turned into
# UCS-2 as every page is (join_frame.cmake).
#
#   -DSOURCE=<page source> -DLETTER=s|t|u|g|i -DFRAME=... -DOUTPUT=... -DJOINED=...
#
# A source line that starts with "@" letters "@" (for example "@st@") is kept,
# without that mark, only on the pages of those letters: s system-wide, t one
# terminal, u a user and g a group (as the administrator edits them), i the
# signed-on user's own view.
foreach(var SOURCE LETTER FRAME OUTPUT JOINED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "hardware_page.cmake: ${var} not given")
  endif()
endforeach()

if(LETTER STREQUAL "s")
  set(scopeTitle "System-wide")
  set(scopeText "These values apply to every terminal unless a terminal, a group or a user has values of their own. DEFAULT means that the shipped value applies.")
elseif(LETTER STREQUAL "t")
  set(scopeTitle "Terminal")
  set(scopeText "These values apply to the terminal you chose, in place of the system-wide values. DEFAULT means that the terminal sets nothing and the system-wide value applies.")
elseif(LETTER STREQUAL "g")
  set(scopeTitle "Group")
  set(scopeText "These values apply to the members of the group you chose when they sign on. DEFAULT means that the group sets nothing here.")
elseif(LETTER STREQUAL "u")
  set(scopeTitle "User")
  set(scopeText "These values apply to the user you chose when they sign on. DEFAULT means that the user sets nothing here.")
elseif(LETTER STREQUAL "i")
  set(scopeTitle "Your")
  set(scopeText "These values apply to you when you sign on. DEFAULT means that you set nothing here.")
else()
  message(FATAL_ERROR "hardware_page.cmake: unknown scope letter ${LETTER}")
endif()

file(READ "${SOURCE}" page)
string(REGEX MATCHALL "\n@[a-z]+@" marks "${page}")
list(REMOVE_DUPLICATES marks)
foreach(mark IN LISTS marks)
  string(REGEX REPLACE "\n@([a-z]+)@" "\\1" letters "${mark}")
  string(FIND "${letters}" "${LETTER}" at)
  if(at EQUAL -1)
    string(REGEX REPLACE "\n@${letters}@[^\n]*" "" page "${page}")
  else()
    string(REPLACE "\n@${letters}@" "\n" page "${page}")
  endif()
endforeach()
string(REPLACE "@SCOPE_TITLE@" "${scopeTitle}" page "${page}")
string(REPLACE "@SCOPE_TEXT@" "${scopeText}" page "${page}")
set(SOURCE "${OUTPUT}.src")
file(WRITE "${SOURCE}" "${page}")
include(${CMAKE_CURRENT_LIST_DIR}/join_frame.cmake)
file(REMOVE "${SOURCE}")
