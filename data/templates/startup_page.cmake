# One startup-settings page of one scope: a page source (<NLV>/startup/<source>.htm,
# a framed page) with the lines of other pages and scopes left out and its scope
# words filled in, then joined to the frame and turned into UCS-2 as every page is
# (scope_page.cmake, join_frame.cmake).
#
#   -DSOURCE=<page source> -DKIND=run|menu|env|inet -DLETTER=s|g|u|i
#   -DFRAME=... -DOUTPUT=... -DJOINED=...
#
# A source line that starts with one or more marks "@word@" is kept, without its
# marks, only when every mark holds: a mark of scope letters (for example "@gu@")
# holds on the pages of those letters (s system-wide, g a group and u a user as the
# administrator edits them, i the signed-on user's own); "@run@", "@menu@",
# "@env@" and "@inet@" hold on the page of that kind.
include(${CMAKE_CURRENT_LIST_DIR}/scope_page.cmake)
kvt_require_args(startup_page.cmake SOURCE KIND LETTER FRAME OUTPUT JOINED)
kvt_scope_words(startup_page.cmake "${LETTER}"
  s "These settings apply to every terminal user. A group or a user with settings of their own takes these as a start and adds to them."
  g "These settings apply to the members of the group you chose, after the system-wide settings."
  u "These settings apply to the user you chose, after the settings of the user's group."
  i "These settings apply to you, after the settings made for everyone.")
set(kinds run menu env inet)
list(FIND kinds "${KIND}" kindAt)
if(kindAt EQUAL -1)
  message(FATAL_ERROR "startup_page.cmake: unknown page kind ${KIND}")
endif()

file(READ "${SOURCE}" page)
# A line "<!--use NAME ARG|ARG...-->" stands for the fields NAME.htm of the folder
# "fields" beside the source, with @1@, @2@ ... replaced by the arguments: fields that
# several program kinds share in the same form.
get_filename_component(fieldsDir "${SOURCE}" DIRECTORY)
string(REGEX MATCHALL "<!--use [a-z]+ [^\n]*-->" uses "${page}")
list(REMOVE_DUPLICATES uses)
foreach(use IN LISTS uses)
  string(REGEX REPLACE "^<!--use ([a-z]+) ([^\n]*)-->$" "\\1" fieldsName "${use}")
  string(REGEX REPLACE "^<!--use ([a-z]+) ([^\n]*)-->$" "\\2" fieldsArgs "${use}")
  if(NOT EXISTS "${fieldsDir}/fields/${fieldsName}.htm")
    message(FATAL_ERROR "${SOURCE}: no fields ${fieldsName}")
  endif()
  file(READ "${fieldsDir}/fields/${fieldsName}.htm" fields)
  string(REPLACE "|" ";" fieldsArgs "${fieldsArgs}")
  set(i 0)
  foreach(arg IN LISTS fieldsArgs)
    math(EXPR i "${i} + 1")
    string(REPLACE "@${i}@" "${arg}" fields "${fields}")
  endforeach()
  if(fields MATCHES "@[0-9]+@")
    message(FATAL_ERROR "${SOURCE}: ${use} leaves an argument unfilled")
  endif()
  string(REPLACE "${use}\n" "${fields}" page "${page}")
endforeach()
kvt_keep_marked_lines(page startup_page.cmake "${LETTER}" "${KIND}" ${kinds})
kvt_write_scope_page(page)
