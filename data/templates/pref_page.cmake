# One scope's page of a client application's preferences: the client's page source
# (<NLV>/prefs/<client>.htm, a framed page) with its scope words filled in, then
# joined to the frame and turned into UCS-2 as every page is (scope_page.cmake,
# join_frame.cmake).
#
#   -DSOURCE=<client page> -DLETTER=s|g|u|i -DFRAME=... -DOUTPUT=... -DJOINED=...
#
# The letters are the pages' own: s system-wide, g a group, u a user (as the
# administrator edits them), i the signed-on user's own.
include(${CMAKE_CURRENT_LIST_DIR}/scope_page.cmake)
kvt_require_args(pref_page.cmake SOURCE LETTER FRAME OUTPUT JOINED)
kvt_scope_words(pref_page.cmake "${LETTER}"
  s "These values apply to every terminal user unless a group or a user has values of their own. DEFAULT means that the shipped value applies."
  g "These values apply to the members of the group you chose, in place of the system-wide values. DEFAULT means that the group sets nothing and the system-wide value applies."
  u "These values apply to the user you chose, in place of the group and system-wide values. DEFAULT means that the user sets nothing and the group or system-wide value applies."
  i "These values apply to you alone, in place of the values set for everyone. DEFAULT means that you set nothing here and the value set for everyone applies.")

file(READ "${SOURCE}" page)
include(${CMAKE_CURRENT_LIST_DIR}/shared_body.cmake)
kvt_fill_shared_body(page "${SOURCE}")
kvt_write_scope_page(page)
