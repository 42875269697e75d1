# One scope's page of a client application's preferences: the client's page source
# (<NLV>/prefs/<client>.htm, a framed page) with its scope words filled in, then
# joined to the frame and turned into UCS-2 as every page is (join_frame.cmake).
#
#   -DSOURCE=<client page> -DLETTER=s|g|u|i -DFRAME=... -DOUTPUT=... -DJOINED=...
#
# The letters are the pages' own: s system-wide, g a group, u a user (as the
# administrator edits them), i the signed-on user's own.
foreach(var SOURCE LETTER FRAME OUTPUT JOINED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pref_page.cmake: ${var} not given")
  endif()
endforeach()

if(LETTER STREQUAL "s")
  set(scopeTitle "System-wide")
  set(scopeText "These values apply to every terminal user unless a group or a user has values of their own. DEFAULT means that the shipped value applies.")
elseif(LETTER STREQUAL "g")
  set(scopeTitle "Group")
  set(scopeText "These values apply to the members of the group you chose, in place of the system-wide values. DEFAULT means that the group sets nothing and the system-wide value applies.")
elseif(LETTER STREQUAL "u")
  set(scopeTitle "User")
  set(scopeText "These values apply to the user you chose, in place of the group and system-wide values. DEFAULT means that the user sets nothing and the group or system-wide value applies.")
elseif(LETTER STREQUAL "i")
  set(scopeTitle "Your")
  set(scopeText "These values apply to you alone, in place of the values set for everyone. DEFAULT means that you set nothing here and the value set for everyone applies.")
else()
  message(FATAL_ERROR "pref_page.cmake: unknown scope letter ${LETTER}")
endif()

file(READ "${SOURCE}" page)
include(${CMAKE_CURRENT_LIST_DIR}/shared_body.cmake)
kvt_fill_shared_body(page "${SOURCE}")
string(REPLACE "@SCOPE_TITLE@" "${scopeTitle}" page "${page}")
string(REPLACE "@SCOPE_TEXT@" "${scopeText}" page "${page}")
set(CLIENT_SOURCE "${SOURCE}")
set(SOURCE "${OUTPUT}.src")
file(WRITE "${SOURCE}" "${page}")
include(${CMAKE_CURRENT_LIST_DIR}/join_frame.cmake)
file(REMOVE "${SOURCE}")
