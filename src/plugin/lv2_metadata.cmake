# Completes the description JUCE's LV2 helper writes into the bundle, after
# the helper has run. JUCE writes the maintainer's foaf:mbox even without an
# address (an empty <> IRI), takes lv2:minorVersion from the version text
# (2.0.0 gives 0, which marks a plug-in experimental), and writes one preset
# per program, so the processor's single unnamed program becomes a preset
# with an empty name that only selects it again. Here the empty mailbox and
# that preset go, and the LV2 version numbers become the plug-in's own.
#   cmake -DBUNDLE=<Tamberlyn.lv2> -DMINOR_VERSION=<even, above 0> -DMICRO_VERSION=<n> -P lv2_metadata.cmake

foreach(required BUNDLE MINOR_VERSION MICRO_VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "lv2_metadata.cmake needs -D${required}=...")
  endif()
endforeach()
math(EXPR odd "${MINOR_VERSION} % 2")
if(MINOR_VERSION LESS_EQUAL 0 OR NOT odd EQUAL 0)
  message(FATAL_ERROR "lv2:minorVersion must be even and above 0: ${MINOR_VERSION}")
endif()

set(dsp "${BUNDLE}/dsp.ttl")
set(manifest "${BUNDLE}/manifest.ttl")
foreach(ttl "${dsp}" "${manifest}")
  if(NOT EXISTS "${ttl}")
    message(FATAL_ERROR "no ${ttl}: the LV2 helper has not run")
  endif()
endforeach()

file(READ "${dsp}" text)
string(REGEX REPLACE "\n[\t ]*foaf:mbox <> ;" "" text "${text}")
string(REGEX REPLACE "lv2:minorVersion [0-9]+ ;" "lv2:minorVersion ${MINOR_VERSION} ;" text "${text}")
string(REGEX REPLACE "lv2:microVersion [0-9]+ ;" "lv2:microVersion ${MICRO_VERSION} ;" text "${text}")
file(WRITE "${dsp}" "${text}")

# A preset block runs from its subject line to the line ending in " ." and
# carries rdfs:label "". Blocks are separated by a blank line.
file(READ "${manifest}" text)
string(REGEX REPLACE "\n\n<[^>\n]*>\n\ta pset:Preset ;\n[^\n]*\n\trdfs:label \"\" ;\n[^\n]*\\.\n" "\n" text "${text}")
file(WRITE "${manifest}" "${text}")
