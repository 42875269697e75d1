# Checks kvt_fill_shared_body (shared_body.cmake) over a table of sources:
#   cmake -DWORK=<scratch folder> -P shared_body_test.cmake
# Each case runs in a cmake of its own, so that a source the build must refuse
# (FATAL_ERROR) can be checked for its message.
if(DEFINED CASE_SOURCE)
  include(${CMAKE_CURRENT_LIST_DIR}/shared_body.cmake)
  file(READ "${CASE_SOURCE}" text)
  kvt_fill_shared_body(text "${CASE_SOURCE}")
  file(WRITE "${CASE_OUT}" "${text}")
  return()
endif()
if(NOT DEFINED WORK)
  message(FATAL_ERROR "shared_body_test.cmake: WORK not given")
endif()

set(body "<p>@INTRO@</p>\n<ul>\n@ITEMS@\n<li>last</li>\n</ul>\n<i>@NOTE@</i>\n")
set(failures 0)
set(number 0)

# run_case(<source text> <expected page text, or "FAIL:<part of the message>">)
function(run_case source expected)
  math(EXPR n "${number} + 1")
  set(number ${n} PARENT_SCOPE)
  set(dir "${WORK}/case${n}")
  file(REMOVE_RECURSE "${dir}")
  file(WRITE "${dir}/parts/list.htm" "${body}")
  file(WRITE "${dir}/page.htm" "${source}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DCASE_SOURCE=${dir}/page.htm -DCASE_OUT=${dir}/out.htm
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # cmake wraps its messages
  if(expected MATCHES "^FAIL:(.*)$")
    string(FIND "${err}" "${CMAKE_MATCH_1}" at)
    if(rc EQUAL 0 OR at LESS 0)
      message(SEND_ERROR "case ${n}: expected a refusal naming \"${CMAKE_MATCH_1}\", got rc ${rc}: ${err}")
      math(EXPR f "${failures} + 1")
      set(failures ${f} PARENT_SCOPE)
    endif()
    return()
  endif()
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "case ${n}: refused: ${err}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
    return()
  endif()
  file(READ "${dir}/out.htm" got)
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "case ${n}: got\n${got}\nexpected\n${expected}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

set(frame "<!--frame\ntitle: T\n-->\n")
set(list "<!--body parts/list.htm-->\n")

# One-line and block parts; the frame comment before the body line stays.
run_case("${frame}${list}<!--part INTRO: Hello-->\n<!--part ITEMS-->\n<li>a</li>\n<li>b</li>\n<!--end ITEMS-->\n<!--part NOTE: n-->\n"
         "${frame}<p>Hello</p>\n<ul>\n<li>a</li>\n<li>b</li>\n<li>last</li>\n</ul>\n<i>n</i>\n")
# An empty block part takes its line away; an empty one-line part inside a line
# leaves the line; blank lines between parts are allowed.
run_case("${list}<!--part ITEMS-->\n<!--end ITEMS-->\n\n<!--part INTRO: -->\n<!--part NOTE: x-->\n"
         "<p></p>\n<ul>\n<li>last</li>\n</ul>\n<i>x</i>\n")
# Text the list format treats specially stays as it is.
run_case("${list}<!--part INTRO: a;b [c] \\\\ \"q\" @NOTE-->\n<!--part ITEMS: <li>;</li>-->\n<!--part NOTE: -->\n"
         "<p>a;b [c] \\\\ \"q\" @NOTE</p>\n<ul>\n<li>;</li>\n<li>last</li>\n</ul>\n<i></i>\n")
# A source without a body line is left alone.
run_case("${frame}<p>own body</p>\n" "${frame}<p>own body</p>\n")
run_case("${list}<!--part OTHER: x-->\n" "FAIL:has no part OTHER")
run_case("${list}<!--part ITEMS-->\n<li>a</li>\n" "FAIL:the part ITEMS is not ended")
run_case("${list}<!--part INTRO: x-->\n<p>stray</p>\n" "FAIL:not a part of the shared body: <p>stray</p>")
run_case("<!--body parts/none.htm-->\n" "FAIL:no shared body")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${number} shared-body cases failed")
endif()
