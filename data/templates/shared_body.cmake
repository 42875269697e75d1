# Pages that differ only in a few places share one body. A page source whose body
# (what follows the frame comment, or the whole source) opens with the line
#   <!--body parts/emulator.htm-->
# takes that file, named from the source's own folder, as its body; the rest of the
# source gives the body's parts, each on one line
#   <!--part NAME: text-->
# or as lines of their own
#   <!--part NAME-->
#   ...
#   <!--end NAME-->
# Every @NAME@ in the shared body becomes the part's text; a line holding only @NAME@
# goes away when the part is empty. A part the body never names, and anything in the
# source beside the parts but blank lines, stop the build.
#
# Drops the first `count` characters of the text in variable var.
function(kvt_drop_front var count)
  string(SUBSTRING "${${var}}" ${count} -1 rest)
  set(${var} "${rest}" PARENT_SCOPE)
endfunction()

# kvt_fill_shared_body(<variable holding the source text> <source path>)
function(kvt_fill_shared_body var source)
  set(text "${${var}}")
  set(opener "<!--body ")
  string(FIND "${text}" "${opener}" at)
  if(at GREATER 0)
    string(FIND "${text}" "\n${opener}" at)
    if(at GREATER_EQUAL 0)
      math(EXPR at "${at} + 1")
    endif()
  endif()
  if(at LESS 0)
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${at} before)
  string(SUBSTRING "${text}" ${at} -1 parts)
  if(NOT parts MATCHES "^<!--body ([^\n]+)-->\n")
    message(FATAL_ERROR "${source}: the body line is not closed")
  endif()
  get_filename_component(folder "${source}" DIRECTORY)
  set(bodyFile "${folder}/${CMAKE_MATCH_1}")
  if(NOT EXISTS "${bodyFile}")
    message(FATAL_ERROR "${source}: no shared body ${bodyFile}")
  endif()
  file(READ "${bodyFile}" body)
  string(LENGTH "${CMAKE_MATCH_0}" used)
  kvt_drop_front(parts ${used})

  while(NOT parts STREQUAL "")
    if(parts MATCHES "^\n")
      kvt_drop_front(parts 1)
      continue()
    endif()
    if(parts MATCHES "^<!--part ([A-Z_]+): ([^\n]*)-->\n")
      set(name "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      string(LENGTH "${CMAKE_MATCH_0}" used)
      kvt_drop_front(parts ${used})
    elseif(parts MATCHES "^<!--part ([A-Z_]+)-->\n")
      set(name "${CMAKE_MATCH_1}")
      string(LENGTH "${CMAKE_MATCH_0}" used)
      kvt_drop_front(parts ${used})
      set(end "<!--end ${name}-->\n")
      # Where the end line starts (a line feed put before the text finds it first too).
      string(FIND "\n${parts}" "\n${end}" to)
      if(to LESS 0)
        message(FATAL_ERROR "${source}: the part ${name} is not ended")
      endif()
      string(SUBSTRING "${parts}" 0 ${to} value)
      string(REGEX REPLACE "\n$" "" value "${value}")
      string(LENGTH "${end}" endLength)
      math(EXPR to "${to} + ${endLength}")
      kvt_drop_front(parts ${to})
    else()
      string(REGEX MATCH "^[^\n]*" line "${parts}")
      message(FATAL_ERROR "${source}: not a part of the shared body: ${line}")
    endif()
    string(FIND "${body}" "@${name}@" named)
    if(named LESS 0)
      message(FATAL_ERROR "${source}: ${bodyFile} has no part ${name}")
    endif()
    if(value STREQUAL "")
      string(REPLACE "\n@${name}@\n" "\n" body "${body}")
    endif()
    string(REPLACE "@${name}@" "${value}" body "${body}")
  endwhile()
  set(${var} "${before}${body}" PARENT_SCOPE)
endfunction()
