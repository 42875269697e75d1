# One scope's page of the terminal hardware or printer settings: the page source
# (<NLV>/hardware/<page>.htm, a framed page) with the lines of other scopes left
# out and its scope words filled in, then joined to the frame and turned into
# UCS-2 as every page is (scope_page.cmake, join_frame.cmake).
#
#   -DSOURCE=<page source> -DLETTER=s|t|u|g|i -DFRAME=... -DOUTPUT=... -DJOINED=...
#
# A source line that starts with "@" letters "@" (for example "@st@") is kept,
# without that mark, only on the pages of those letters: s system-wide, t one
# terminal, u a user and g a group (as the administrator edits them), i the
# signed-on user's own view.
include(${CMAKE_CURRENT_LIST_DIR}/scope_page.cmake)
kvt_require_args(hardware_page.cmake SOURCE LETTER FRAME OUTPUT JOINED)
kvt_scope_words(hardware_page.cmake "${LETTER}"
  s "These values apply to every terminal unless a terminal, a group or a user has values of their own. DEFAULT means that the shipped value applies."
  t "These values apply to the terminal you chose, in place of the system-wide values. DEFAULT means that the terminal sets nothing and the system-wide value applies."
  g "These values apply to the members of the group you chose when they sign on. DEFAULT means that the group sets nothing here."
  u "These values apply to the user you chose when they sign on. DEFAULT means that the user sets nothing here."
  i "These values apply to you when you sign on. DEFAULT means that you set nothing here.")

file(READ "${SOURCE}" page)
kvt_keep_marked_lines(page hardware_page.cmake "${LETTER}")
kvt_write_scope_page(page)
