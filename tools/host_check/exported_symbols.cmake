# Checks that a plug-in binary exports no symbol of JUCE or of the product:
# with default visibility a host process holding two JUCE plug-ins binds one
# binary's JUCE to the other's, and the second to load crashes in its start-up.
#   -DBINARY=<plug-in binary> -DNM=<nm>
execute_process(
  COMMAND "${NM}" -D -C --defined-only "${BINARY}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE symbols
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${BINARY}: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]*(juce::|kelvane::|Kelvane)[^\n]*" exported "${symbols}")
if(exported)
  list(LENGTH exported count)
  list(SUBLIST exported 0 5 first)
  string(REPLACE ";" "\n" first "${first}")
  message(FATAL_ERROR "${BINARY} exports ${count} symbols of its own, such as:\n${first}")
endif()
