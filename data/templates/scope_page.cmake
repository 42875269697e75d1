# The steps that the scripts writing one page per scope share (pref_page.cmake,
# hardware_page.cmake, startup_page.cmake): the arguments checked, the scope's
# words chosen, lines marked for other scopes left out, and the page joined to its
# frame and turned into UCS-2 (join_frame.cmake). Each script keeps its own words
# for the scopes and the way it reads its source.

# kvt_require_args(<script> VAR...): stops unless every VAR was given with -D.
function(kvt_require_args script)
  foreach(var IN LISTS ARGN)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${script}: ${var} not given")
    endif()
  endforeach()
endfunction()

# kvt_scope_words(<script> <letter> <letter> <text> [<letter> <text>]...): sets
# scopeTitle to the page title's word for the scope of <letter> (s system-wide,
# t one terminal, g a group, u a user, i the signed-on user's own) and scopeText to
# the text given for that letter; a letter without a text stops.
function(kvt_scope_words script letter)
  set(titles s "System-wide" t "Terminal" g "Group" u "User" i "Your")
  set(pairs ${ARGN})
  list(FIND pairs "${letter}" at)
  math(EXPR odd "${at} % 2")
  if(at EQUAL -1 OR NOT odd EQUAL 0)
    message(FATAL_ERROR "${script}: unknown scope letter ${letter}")
  endif()
  math(EXPR textAt "${at} + 1")
  list(GET pairs ${textAt} text)
  list(FIND titles "${letter}" titleAt)
  math(EXPR titleAt "${titleAt} + 1")
  list(GET titles ${titleAt} title)
  set(scopeTitle "${title}" PARENT_SCOPE)
  set(scopeText "${text}" PARENT_SCOPE)
endfunction()

# kvt_keep_marked_lines(<page var> <script> <letter> [<kind> <kind word>...]): a line
# of the page that starts with one or more marks "@word@" is kept, without its
# marks, only when every mark holds. A mark of scope letters (for example "@gu@")
# holds on the pages of those letters; when kinds are given, a mark naming one of
# them holds on the page of the first kind only. Marks are taken one at a time
# from the start of the line until no line starts with one.
function(kvt_keep_marked_lines pageVar script letter)
  set(page "${${pageVar}}")
  set(kind "")
  set(kinds "")
  if(ARGC GREATER 3)
    set(kind "${ARGV3}")
    set(kinds ${ARGN})
    list(REMOVE_AT kinds 0)
  endif()
  string(REGEX MATCH "\n@[a-z]+@" mark "${page}")
  while(NOT mark STREQUAL "")
    string(REGEX REPLACE "\n@([a-z]+)@" "\\1" word "${mark}")
    list(FIND kinds "${word}" kindAt)
    if(NOT kindAt EQUAL -1)
      string(COMPARE EQUAL "${word}" "${kind}" holds)
    elseif(word MATCHES "^[stgui]+$")
      string(FIND "${word}" "${letter}" at)
      if(at EQUAL -1)
        set(holds FALSE)
      else()
        set(holds TRUE)
      endif()
    else()
      message(FATAL_ERROR "${script}: unknown line mark @${word}@")
    endif()
    if(holds)
      string(REPLACE "\n@${word}@" "\n" page "${page}")
    else()
      string(REGEX REPLACE "\n@${word}@[^\n]*" "" page "${page}")
    endif()
    string(REGEX MATCH "\n@[a-z]+@" mark "${page}")
  endwhile()
  set(${pageVar} "${page}" PARENT_SCOPE)
endfunction()

# kvt_write_scope_page(<page var>): fills the scope's words (scopeTitle, scopeText)
# into the page and writes it to OUTPUT (and JOINED) joined to FRAME. A macro, so
# that join_frame.cmake runs in the script's own scope.
macro(kvt_write_scope_page pageVar)
  set(_kvtScopePage "${${pageVar}}")
  string(REPLACE "@SCOPE_TITLE@" "${scopeTitle}" _kvtScopePage "${_kvtScopePage}")
  string(REPLACE "@SCOPE_TEXT@" "${scopeText}" _kvtScopePage "${_kvtScopePage}")
  set(SOURCE "${OUTPUT}.src")
  file(WRITE "${SOURCE}" "${_kvtScopePage}")
  include(${CMAKE_CURRENT_LIST_DIR}/join_frame.cmake)
  file(REMOVE "${SOURCE}")
endmacro()
