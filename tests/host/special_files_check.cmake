# A FIFO named song.wav passes juce::File::existsAsFile, and opening it for
# reading blocks until something writes to it. The main job (RUN) and the
# headless host (HOST) must refuse it before they open it: exit status 1 and a
# message that says it is no regular file, never a hang.
#   cmake -DRUN=... -DHOST=... -DWORK=... -P special_files_check.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tmp" "${WORK}/home")
set(ENV{TMPDIR} "${WORK}/tmp")
set(ENV{HOME} "${WORK}/home")

set(fifo "${WORK}/song.wav")
execute_process(COMMAND mkfifo "${fifo}" RESULT_VARIABLE made)
if(NOT made STREQUAL "0")
  message(FATAL_ERROR "cannot make a FIFO at ${fifo}")
endif()

foreach(command IN ITEMS RUN HOST)
  if(command STREQUAL "RUN")
    set(line "${RUN}" "${fifo}" --out "${WORK}/out")
  else()
    set(line "${HOST}" "${fifo}")
  endif()
  # The limit only keeps a command that opens the FIFO from stalling the tests.
  execute_process(COMMAND ${line}
    TIMEOUT 20 RESULT_VARIABLE ran OUTPUT_VARIABLE ran_out ERROR_VARIABLE ran_err)
  if(NOT ran STREQUAL "1")
    message(FATAL_ERROR "${command} on a FIFO: exit status \"${ran}\", not 1:\n${ran_out}${ran_err}")
  endif()
  if(NOT ran_err MATCHES "Song file is not a regular file: [^\n]*song\\.wav\n$")
    message(FATAL_ERROR "${command} on a FIFO: no refusal that says why:\n${ran_err}")
  endif()
  if(EXISTS "${WORK}/out")
    message(FATAL_ERROR "${command} on a FIFO: an output folder was made")
  endif()
  message(STATUS "${command}: ${ran_err}")
endforeach()
file(REMOVE_RECURSE "${WORK}")
