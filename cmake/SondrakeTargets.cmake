# Helpers that give every Sondrake target the same compile settings.

add_library(sondrake_options INTERFACE)
target_compile_options(sondrake_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<CONFIG:Debug>:-Og>)
if(SONDRAKE_SANITIZE)
  target_compile_options(sondrake_options INTERFACE -fsanitize=${SONDRAKE_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(sondrake_options INTERFACE -fsanitize=${SONDRAKE_SANITIZE})
endif()

# A static library of one subsystem of the GUI program. Sources are given
# relative to the calling folder; headers are included as "SDX/...", "App/..."
# from the src root.
function(sondrake_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBRARIES} PRIVATE sondrake_options)
endfunction()

# Links libraries whose objects register themselves by static initialisation
# (type tags, node types, the feature catalogue): every object is kept.
function(sondrake_link_whole target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

# One GoogleTest executable per subsystem. The shared test main gives every
# test process its own data folder and loopback-only network settings.
function(sondrake_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;WHOLE;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE sondrake_test_main ${ARG_LIBRARIES} sondrake_options)
  if(ARG_WHOLE)
    sondrake_link_whole(${name} ${ARG_WHOLE})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${name};${ARG_LABELS}" TIMEOUT 300)
endfunction()
