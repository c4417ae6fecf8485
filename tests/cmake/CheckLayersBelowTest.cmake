# The layer check must fail when a layer links one it is declared below,
# directly or through another layer. Run by CTest as
#   cmake -DMAP=<layers.cmake> -DSOURCE_ROOT=<checkout> -DWORK=<folder> -P CheckLayersBelowTest.cmake
#
# Each case runs the check (cmake/CheckLayers.cmake) on a copy of the
# build's own map with one line added after it, and compares what the check
# says: the map as written passes, and each added link fails with the
# sentence that names it and with no other violation. A driver family sits
# below the project model (sdx_tarnel is declared BELOW sdx_core), so it
# may neither link sdx_core nor a layer above it that does (sdx_plot).

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/CheckCases.cmake)

include(${MAP})
foreach(layer IN ITEMS sdx_tarnel sdx_core sdx_plot)
  if(NOT layer IN_LIST LAYERS)
    message(FATAL_ERROR "the cases need the layer ${layer}, which the map does not name")
  endif()
endforeach()
if(NOT sdx_core IN_LIST LAYER_sdx_tarnel_BELOW)
  message(FATAL_ERROR "the cases need sdx_tarnel declared below sdx_core; it is below: ${LAYER_sdx_tarnel_BELOW}")
endif()
if(NOT sdx_core IN_LIST LAYER_sdx_plot_USES)
  message(FATAL_ERROR "the indirect case needs sdx_plot to link sdx_core; it links: ${LAYER_sdx_plot_USES}")
endif()

file(READ ${MAP} map)
set(check "${SOURCE_ROOT}/cmake/CheckLayers.cmake")

# name: the case; added: the line appended to the map; expected: the
# sentence the check must print, or empty when the check must pass.
function(map_case name added expected)
  set(copy "${WORK}/${name}.cmake")
  file(WRITE "${copy}" "${map}\n${added}\n")
  set(defines -DMAP=${copy} -DSOURCE_ROOT=${SOURCE_ROOT})
  if(expected STREQUAL "")
    run_case(${name} SCRIPT ${check} DEFINES ${defines})
  else()
    run_case(${name} SCRIPT ${check} DEFINES ${defines}
             SAYS "${expected}" NAMING "layer check: [0-9]+ violation\\(s\\)" ONLY "layer check: 1 violation(s)")
  endif()
endfunction()

file(MAKE_DIRECTORY "${WORK}")
map_case(as_written "" "")
map_case(links_the_core_directly
  "list(APPEND LAYER_sdx_tarnel_USES sdx_core)"
  "sdx_tarnel: links sdx_core (directly or through another layer), but sits below it")
map_case(links_the_core_through_another_layer
  "list(APPEND LAYER_sdx_tarnel_USES sdx_plot)"
  "sdx_tarnel: links sdx_core (directly or through another layer), but sits below it")
map_case(below_a_layer_that_does_not_exist
  "list(APPEND LAYER_sdx_tarnel_BELOW sdx_nowhere)"
  "sdx_tarnel: declared below sdx_nowhere, which is no layer")

finish_cases("layer check cases")
