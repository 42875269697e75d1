# One startup-settings page of one scope: a page source (<NLV>/startup/<source>.htm,
# a framed page) with the lines of other pages and scopes left out and its scope
# words filled in, then joined to the frame and turned into UCS-2 as every page is
# (join_frame.cmake).
#
#   -DSOURCE=<page source> -DKIND=run|menu|env|inet -DLETTER=s|g|u|i
#   -DFRAME=... -DOUTPUT=... -DJOINED=...
#
# A source line that starts with one or more marks "@word@" is kept, without its
# marks, only when every mark holds: a mark of scope letters (for example "@gu@")
# holds on the pages of those letters (s system-wide, g a group and u a user as the
# administrator edits them, i the signed-on user's own); "@run@", "@menu@",
# "@env@" and "@inet@" hold on the page of that kind.
foreach(var SOURCE KIND LETTER FRAME OUTPUT JOINED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "startup_page.cmake: ${var} not given")
  endif()
endforeach()

if(LETTER STREQUAL "s")
  set(scopeTitle "System-wide")
  set(scopeText "These settings apply to every terminal user. A group or a user with settings of their own takes these as a start and adds to them.")
elseif(LETTER STREQUAL "g")
  set(scopeTitle "Group")
  set(scopeText "These settings apply to the members of the group you chose, after the system-wide settings.")
elseif(LETTER STREQUAL "u")
  set(scopeTitle "User")
  set(scopeText "These settings apply to the user you chose, after the settings of the user's group.")
elseif(LETTER STREQUAL "i")
  set(scopeTitle "Your")
  set(scopeText "These settings apply to you, after the settings made for everyone.")
else()
  message(FATAL_ERROR "startup_page.cmake: unknown scope letter ${LETTER}")
endif()
if(NOT KIND MATCHES "^(run|menu|env|inet)$")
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
# One mark at a time, from the start of the line, until no line starts with one.
string(REGEX MATCH "\n@[a-z]+@" mark "${page}")
while(NOT mark STREQUAL "")
  string(REGEX REPLACE "\n@([a-z]+)@" "\\1" word "${mark}")
  if(word MATCHES "^(run|menu|env|inet)$")
    string(COMPARE EQUAL "${word}" "${KIND}" holds)
  elseif(word MATCHES "^[sgui]+$")
    string(FIND "${word}" "${LETTER}" at)
    if(at EQUAL -1)
      set(holds FALSE)
    else()
      set(holds TRUE)
    endif()
  else()
    message(FATAL_ERROR "${SOURCE}: unknown line mark @${word}@")
  endif()
  if(holds)
    string(REPLACE "\n@${word}@" "\n" page "${page}")
  else()
    string(REGEX REPLACE "\n@${word}@[^\n]*" "" page "${page}")
  endif()
  string(REGEX MATCH "\n@[a-z]+@" mark "${page}")
endwhile()
string(REPLACE "@SCOPE_TITLE@" "${scopeTitle}" page "${page}")
string(REPLACE "@SCOPE_TEXT@" "${scopeText}" page "${page}")
set(SOURCE "${OUTPUT}.src")
file(WRITE "${SOURCE}" "${page}")
include(${CMAKE_CURRENT_LIST_DIR}/join_frame.cmake)
file(REMOVE "${SOURCE}")
