# The check of the settings panel's link address. JUCE opens a link on Linux
# by running /bin/sh -c 'xdg-open "<address>" || ...', so inside those double
# quotes a quote, "$", a backtick or a backslash would let the address run
# commands. Only an http(s) address without them is accepted.
#
# Included by the editor's CMakeLists.txt; run alone it checks
# -DTAMBERLYN_MAKER_URL=...:  cmake -DTAMBERLYN_MAKER_URL=<address> -P link_address.cmake

function(tamberlyn_check_link_address address)
  set(reason "")
  if(NOT address MATCHES "^https?://.")
    set(reason "it must start with http:// or https:// and name a host")
  else()
    foreach(refused "\"" "'" "\$" "`" "\\" "\n" "\r" "\t")
      string(FIND "${address}" "${refused}" position)
      if(NOT position EQUAL -1)
        set(reason "it holds a quote, \$, a backtick, a backslash or a control character")
        break()
      endif()
    endforeach()
  endif()
  if(NOT reason STREQUAL "")
    message(FATAL_ERROR "TAMBERLYN_MAKER_URL is refused: ${reason}: ${address}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tamberlyn_check_link_address("${TAMBERLYN_MAKER_URL}")
endif()
