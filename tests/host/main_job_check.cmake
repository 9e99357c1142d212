# The main job from the command line on a generated song, and its MIDI file
# read back by an independent strict reader (scripts/check-midi, Debian's
# python3-mido).
#   cmake -DMAKE_SONG=... -DRUN=... -DPYTHON=... -DCHECK=... -DWORK=... -P main_job_check.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tmp" "${WORK}/home")
# The worker's temporary files and the processor's log go to folders of the
# test's own.
set(ENV{TMPDIR} "${WORK}/tmp")
set(ENV{HOME} "${WORK}/home")

execute_process(COMMAND "${MAKE_SONG}" "${WORK}/song.wav" --short
  RESULT_VARIABLE made OUTPUT_VARIABLE made_out ERROR_VARIABLE made_err)
if(NOT made STREQUAL "0")
  message(FATAL_ERROR "make_song failed (${made}): ${made_out}${made_err}")
endif()

foreach(style rockpop soulfunk)
  execute_process(COMMAND "${RUN}" "${WORK}/song.wav" --style ${style} --controls 3,7,6,4,8,9 --out "${WORK}/${style}"
    TIMEOUT 300 RESULT_VARIABLE ran OUTPUT_VARIABLE ran_out ERROR_VARIABLE ran_err)
  if(NOT ran STREQUAL "0")
    message(FATAL_ERROR "the main job failed (${ran}):\n${ran_out}${ran_err}")
  endif()
  foreach(expected "Tempo: 120 BPM, 4/4" "MIDI: ${WORK}/${style}/song.mid" "Worker stage: before_publish")
    string(FIND "${ran_out}" "${expected}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the main job's output lacks \"${expected}\":\n${ran_out}")
    endif()
  endforeach()

  execute_process(COMMAND "${PYTHON}" "${CHECK}" "${WORK}/${style}/song.mid"
    RESULT_VARIABLE checked OUTPUT_VARIABLE checked_out ERROR_VARIABLE checked_err)
  if(NOT checked STREQUAL "0")
    message(FATAL_ERROR "the MIDI file did not read back (${checked}): ${checked_out}${checked_err}")
  endif()
  message(STATUS "${checked_out}")
endforeach()

# Neither the worker's files nor the command's own temporary folder.
file(GLOB left "${WORK}/tmp/TamberlynBeta/*" "${WORK}/tmp/tamberlyn-run-*")
if(left)
  message(FATAL_ERROR "temporary files left behind: ${left}")
endif()
file(REMOVE_RECURSE "${WORK}")
