# Each crafted header ends the main job in a refusal on the error stream and
# the exit status 1: no crash, no signal, no MIDI. A refusal in the engine's
# words ("prototype ...") comes after a line in the user's terms. The headless host command
# (HOST) ends in a message and the exit status 1 as well.
#   cmake -DRUN=... -DHOST=... -DFIXTURES=... -DWORK=... -P hostile_songs_check.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tmp" "${WORK}/home")
set(ENV{TMPDIR} "${WORK}/tmp")
set(ENV{HOME} "${WORK}/home")

file(GLOB songs "${FIXTURES}/*.wav" "${FIXTURES}/*.flac" "${FIXTURES}/*.ogg")
list(LENGTH songs count)
if(count LESS 7)
  message(FATAL_ERROR "expected the seven crafted files in ${FIXTURES}, found ${count}")
endif()

foreach(song IN LISTS songs)
  # The limit only keeps a hanging reader from stalling the tests.
  execute_process(COMMAND "${RUN}" "${song}" --out "${WORK}/out"
    TIMEOUT 20 RESULT_VARIABLE ran OUTPUT_VARIABLE ran_out ERROR_VARIABLE ran_err)
  if(NOT ran STREQUAL "1")
    message(FATAL_ERROR "${song}: exit status \"${ran}\", not 1:\n${ran_out}${ran_err}")
  endif()
  if(NOT ran_err MATCHES "^([^\n]+\n)?Refused: [^\n]+\n$")
    message(FATAL_ERROR "${song}: no refusal on the error stream:\n${ran_err}")
  endif()
  if(ran_err MATCHES "Refused: [^\n]*prototype" AND NOT ran_err MATCHES "^The song is [^\n]+\nRefused: ")
    message(FATAL_ERROR "${song}: the engine's words without a line in the user's terms:\n${ran_err}")
  endif()
  if(EXISTS "${WORK}/out")
    message(FATAL_ERROR "${song}: an output folder was made")
  endif()
  file(GLOB left "${WORK}/tmp/TamberlynBeta/*" "${WORK}/tmp/tamberlyn-run-*")
  if(left)
    message(FATAL_ERROR "${song}: temporary files left behind: ${left}")
  endif()
  message(STATUS "${song}: ${ran_err}")

  execute_process(COMMAND "${HOST}" "${song}"
    TIMEOUT 20 RESULT_VARIABLE hosted OUTPUT_VARIABLE hosted_out ERROR_VARIABLE hosted_err)
  if(NOT hosted STREQUAL "1" OR NOT hosted_err MATCHES "^[^\n]+\n$")
    message(FATAL_ERROR "${song}: the headless host ended with \"${hosted}\", not 1 and a message:\n${hosted_out}${hosted_err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
