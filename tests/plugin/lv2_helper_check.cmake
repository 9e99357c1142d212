# Runs JUCE's LV2 build helper on a copy of the built LV2 binary without any
# display, as the build does on a headless machine: the helper creates the
# processor and its editor to describe them. Checks that it succeeds and that
# the bundle names the plug-in and its editor by the configured URI. Then
# completes the description as the build does, and checks what hosts read:
# no empty mailbox, an even lv2:minorVersion above 0 beside the version text
# 2.0.0, and no preset without a name.
#   -DHELPER=<juce_lv2_helper> -DPLUGIN=<libTamberlyn.so> -DURI=<uri> -DWORK=<folder>
#   -DMETADATA=<lv2_metadata.cmake> -DMINOR_VERSION=<n> -DMICRO_VERSION=<n>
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

execute_process(
  COMMAND "${CMAKE_COMMAND}" -DBUNDLE=${bundle} -DMINOR_VERSION=${MINOR_VERSION} -DMICRO_VERSION=${MICRO_VERSION}
    -P "${METADATA}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "LV2 metadata step failed (${result}): ${output}")
endif()
file(READ "${bundle}/manifest.ttl" manifest)
file(READ "${bundle}/dsp.ttl" dsp)
if(dsp MATCHES "foaf:mbox <>")
  message(FATAL_ERROR "dsp.ttl keeps an empty foaf:mbox")
endif()
if(NOT dsp MATCHES "lv2:minorVersion ([0-9]+) ;")
  message(FATAL_ERROR "dsp.ttl has no lv2:minorVersion")
endif()
math(EXPR odd "${CMAKE_MATCH_1} % 2")
if(CMAKE_MATCH_1 LESS_EQUAL 0 OR NOT odd EQUAL 0)
  message(FATAL_ERROR "lv2:minorVersion ${CMAKE_MATCH_1} is not even and above 0")
endif()
string(FIND "${dsp}" "doap:revision \"2.0.0\"" revisionAt)
if(revisionAt EQUAL -1)
  message(FATAL_ERROR "dsp.ttl lost the version text 2.0.0")
endif()
if(manifest MATCHES "rdfs:label \"\"" OR dsp MATCHES "rdfs:label \"\"")
  message(FATAL_ERROR "the bundle keeps a preset without a name")
endif()
string(FIND "${manifest}" "<${URI}>" pluginAt)
if(pluginAt EQUAL -1)
  message(FATAL_ERROR "the completed manifest.ttl no longer names ${URI}")
endif()
file(REMOVE_RECURSE "${WORK}")
