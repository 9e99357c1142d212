# Runs JUCE's LV2 build helper on a copy of the built LV2 binary without any
# display, as the build does on a headless machine: the helper creates the
# processor and its editor to describe them. Checks that it succeeds and that
# the bundle names the plug-in and its editor by the configured URI.
#   -DHELPER=<juce_lv2_helper> -DPLUGIN=<libTamberlyn.so> -DURI=<uri> -DWORK=<folder>
file(REMOVE_RECURSE "${WORK}")
set(bundle "${WORK}/Tamberlyn.lv2")
file(MAKE_DIRECTORY "${bundle}")
file(COPY "${PLUGIN}" DESTINATION "${bundle}")
get_filename_component(binary "${PLUGIN}" NAME)

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY "${HELPER}" "${bundle}/${binary}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "LV2 helper failed (${result}): ${output}")
endif()

foreach(ttl manifest.ttl dsp.ttl ui.ttl)
  if(NOT EXISTS "${bundle}/${ttl}")
    message(FATAL_ERROR "LV2 helper wrote no ${ttl}")
  endif()
endforeach()
file(READ "${bundle}/manifest.ttl" manifest)
file(READ "${bundle}/ui.ttl" ui)
file(READ "${bundle}/dsp.ttl" dsp)
string(FIND "${manifest}" "<${URI}>" pluginAt)
string(FIND "${ui}" "<${URI}:UI>" uiAt)
string(FIND "${dsp}" "lv2:name \"Sidechain\"" sidechainAt)
if(pluginAt EQUAL -1 OR uiAt EQUAL -1 OR sidechainAt EQUAL -1)
  message(FATAL_ERROR "LV2 bundle does not describe ${URI} with its editor and side-chain")
endif()
file(REMOVE_RECURSE "${WORK}")
