# The layer check, run by CTest as
#   cmake -DMAP=<layers.cmake> -DSOURCE_ROOT=<checkout> -P CheckLayers.cmake
#
# MAP (written at configure time by sondrake_write_layer_map) names every
# layer of the program with its files, the layers it links, its folder order,
# the layers it sits below and whether it may use wx. The check fails when a
# layer links, directly or through another, a layer it is declared below
# (the driver families below the project model, sdx_core); and, naming file
# and line, when
#   - a file under src/ or qellib/ belongs to no layer (every header is
#     listed, so that it has a layer to be judged by);
#   - a file includes a header of a layer its own layer does not link,
#     directly or through another layer (a lower layer reaching up, or two
#     siblings reaching across);
#   - inside a layer with a folder order, a file includes a header of a
#     later folder;
#   - a file of a layer without wx includes a wxWidgets header.
# Quoted includes resolve as the compiler does for us: beside the including
# file, then below src/, then below qellib/include/. An include that resolves
# to no file of the checkout (a generated or system header) is not judged.

cmake_minimum_required(VERSION 3.25)
include(${MAP})

set(src "${SOURCE_ROOT}/src")
set(qellib_include "${SOURCE_ROOT}/qellib/include")

function(key_of path out)
  string(MAKE_C_IDENTIFIER "${path}" key)
  set(${out} "F_${key}" PARENT_SCOPE)
endfunction()

# Owner of every listed file.
foreach(layer IN LISTS LAYERS)
  foreach(file IN LISTS LAYER_${layer}_FILES)
    key_of("${file}" key)
    if(DEFINED ${key})
      message(SEND_ERROR "${file} is listed by both ${${key}} and ${layer}")
    endif()
    set(${key} ${layer})
  endforeach()
endforeach()

# What each layer may include: itself and everything it links, transitively.
foreach(layer IN LISTS LAYERS)
  set(reach ${layer})
  set(pending ${LAYER_${layer}_USES})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND pending ${LAYER_${next}_USES})
    endif()
  endwhile()
  set(REACH_${layer} ${reach})
endforeach()

# The rank of a file in its layer's folder order: the index of the longest
# folder (below src/) that holds it; -1 without an order or outside it.
function(rank_of layer file out)
  set(best -1)
  set(bestLength -1)
  set(index 0)
  foreach(folder IN LISTS LAYER_${layer}_ORDER)
    set(prefix "${src}/${folder}/")
    string(LENGTH "${prefix}" length)
    string(FIND "${file}" "${prefix}" at)
    if(at EQUAL 0 AND length GREATER bestLength)
      set(best ${index})
      set(bestLength ${length})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

set(failures 0)
macro(fail text)
  message("${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

file(GLOB_RECURSE tree LIST_DIRECTORIES false
  "${src}/*.hpp" "${src}/*.cpp" "${src}/*.h" "${src}/*.inc"
  "${SOURCE_ROOT}/qellib/*.hpp" "${SOURCE_ROOT}/qellib/*.cpp" "${SOURCE_ROOT}/qellib/*.inc")
set(checked 0)
foreach(file IN LISTS tree)
  key_of("${file}" key)
  if(NOT DEFINED ${key})
    fail("${file}: belongs to no library; list it with the sources of its layer")
    continue()
  endif()
  set(layer ${${key}})
  math(EXPR checked "${checked} + 1")
  rank_of(${layer} "${file}" fileRank)
  if(LAYER_${layer}_ORDER AND fileRank EQUAL -1)
    fail("${file}: outside every folder of the order of ${layer}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)

  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(name MATCHES "^wx/")
      if(NOT LAYER_${layer}_WX)
        fail("${file}: includes <${name}>, but ${layer} is no GUI layer and may not use wx")
      endif()
      continue()
    endif()
    set(target "")
    if(quote STREQUAL "\"" AND EXISTS "${dir}/${name}")
      set(target "${dir}/${name}")
    elseif(EXISTS "${src}/${name}")
      set(target "${src}/${name}")
    elseif(EXISTS "${qellib_include}/${name}")
      set(target "${qellib_include}/${name}")
    endif()
    if(target STREQUAL "")
      continue()
    endif()
    cmake_path(NORMAL_PATH target)
    key_of("${target}" targetKey)
    if(NOT DEFINED ${targetKey})
      fail("${file}: includes ${name}, which belongs to no library")
      continue()
    endif()
    set(owner ${${targetKey}})
    if(NOT owner IN_LIST REACH_${layer})
      fail("${file}: includes ${name} of ${owner}, which ${layer} does not link")
    elseif(owner STREQUAL layer AND LAYER_${layer}_ORDER)
      rank_of(${layer} "${target}" targetRank)
      if(targetRank GREATER fileRank)
        list(GET LAYER_${layer}_ORDER ${fileRank} fileFolder)
        list(GET LAYER_${layer}_ORDER ${targetRank} targetFolder)
        fail("${file}: includes ${name}, but ${targetFolder} is above ${fileFolder} in ${layer}")
      endif()
    endif()
  endforeach()
endforeach()

# Links: a layer reaches no layer it is declared below.
foreach(layer IN LISTS LAYERS)
  foreach(above IN LISTS LAYER_${layer}_BELOW)
    if(NOT above IN_LIST LAYERS)
      fail("${layer}: declared below ${above}, which is no layer")
    elseif(above IN_LIST REACH_${layer})
      fail("${layer}: links ${above} (directly or through another layer), but sits below it")
    endif()
  endforeach()
endforeach()

if(checked LESS 100)
  fail("layer check: only ${checked} files found below ${SOURCE_ROOT}; is the map stale?")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "layer check: ${failures} violation(s) in ${checked} files")
endif()
message(STATUS "layer check: ${checked} files of ${LAYERS} keep their layers")
