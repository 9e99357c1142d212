# Runs the build's check of the settings panel's link address on accepted and
# refused addresses, each in a fresh cmake process (a refusal stops the
# process that makes it).
#   cmake -DCHECK=<src/plugin/editor/link_address.cmake> -P link_address_check.cmake

set(accepted
  "https://example.invalid"
  "http://example.invalid/path/page.html?a=1&b=2#top"
  "https://example.invalid/a(b)c;d|e")
set(refused
  "https://example.invalid/\"$(id)\""
  "https://example.invalid/'x'"
  "https://example.invalid/\$HOME"
  "https://example.invalid/`id`"
  "https://example.invalid/\\"
  "https://example.invalid/\nid"
  "example.invalid"
  "ftp://example.invalid"
  "/usr/bin/xterm"
  "https://"
  "")

set(failures 0)
foreach(kind accepted refused)
  foreach(address IN LISTS ${kind})
    execute_process(
      COMMAND ${CMAKE_COMMAND} "-DTAMBERLYN_MAKER_URL=${address}" -P ${CHECK}
      RESULT_VARIABLE result
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(kind STREQUAL "accepted" AND NOT result EQUAL 0)
      message(SEND_ERROR "refused a plain address: ${address}\n${output}")
      math(EXPR failures "${failures} + 1")
    elseif(kind STREQUAL "refused")
      if(result EQUAL 0)
        message(SEND_ERROR "accepted an unsafe address: ${address}")
        math(EXPR failures "${failures} + 1")
      elseif(NOT output MATCHES "TAMBERLYN_MAKER_URL is refused")
        message(SEND_ERROR "refused without saying why: ${address}\n${output}")
        math(EXPR failures "${failures} + 1")
      endif()
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} link address cases failed")
endif()
