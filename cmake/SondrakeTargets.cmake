# Helpers that give every Sondrake target the same compile settings, and the
# layer rules that keep the program's libraries in their order.

# A switch over an enum that misses one of its values is an error, not a
# warning: the family enums (PositionerFamily, AnalyzerFamily) promise that
# the compiler names every place a new value must reach, and a warning
# among others in a long build log keeps no promise. The build's log is
# otherwise free of warnings, so that a new one is seen.
add_library(sondrake_options INTERFACE)
target_compile_options(sondrake_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Werror=switch
  $<$<CONFIG:Debug>:-Og>)
# Code built with the sanitizers runs several times slower, so every time
# limit of the tests is three times as long there: CTest's (each test's, the
# test discovery's) and those the tests set on their own waits
# (sondrake::test::Scaled, tests/common/TimeScale.hpp; the fuzz harnesses'
# bounds per input). The project file's bit-flip sweep, sampled in that
# build, took 246 s at load 23, 571 s beside a build at load 21 and 720 s at
# load 18-42 as one test (it runs in four shards now, each a test of its
# own); the Gerber reader's fuzz harness 415 s.
set(SONDRAKE_TEST_TIME_SCALE 1)
if(SONDRAKE_SANITIZE)
  # GCC's flow analysis is thrown off by the instrumentation: with it on,
  # g++ 12 warns of uninitialized reads inside the standard library's regex
  # and variant and boost.signals2's slot groups that the plain build, where
  # the warning stays on, does not see.
  target_compile_options(sondrake_options INTERFACE -fsanitize=${SONDRAKE_SANITIZE} -fno-omit-frame-pointer
                                                    -Wno-maybe-uninitialized)
  target_link_options(sondrake_options INTERFACE -fsanitize=${SONDRAKE_SANITIZE})
  set(SONDRAKE_TEST_TIME_SCALE 3)
endif()

# Registers a library as one layer of the program for the layer check
# (cmake/CheckLayers.cmake). Every file the library owns (headers too) must be
# in its source list; it may include headers of its own files and of the
# layers it links, directly or through them, and nothing of a layer above.
#   ORDER  the library's folders (below src/), lowest first: a file may
#          include headers of its own folder and of folders before it only.
#   BELOW  layers this one sits below: it may not link them, directly or
#          through another layer (the driver families below the project
#          model, whatever a later link line adds).
#   WX     the library may include wxWidgets headers; no other may.
function(sondrake_register_layer name)
  cmake_parse_arguments(ARG "WX" "" "ORDER;BELOW" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY SONDRAKE_LAYERS ${name})
  set_target_properties(${name} PROPERTIES
    SONDRAKE_LAYER_ORDER "${ARG_ORDER}"
    SONDRAKE_LAYER_BELOW "${ARG_BELOW}"
    SONDRAKE_LAYER_WX "${ARG_WX}")
endfunction()

# A static library that is one layer of the GUI program. SOURCES lists its
# sources and headers relative to the calling folder; LIBRARIES are what it
# links (layers below it and third-party libraries); headers are included as
# "SDX/...", "App/..." from the src root. ORDER, BELOW and WX as for
# sondrake_register_layer. PCH names headers to parse once for the library:
# measure first. With g++ and debug information a precompiled header costs
# about as much to load as a few of its headers cost to parse, so it pays
# only in a library of many sources that all include the same heavy headers.
function(sondrake_add_library name)
  cmake_parse_arguments(ARG "WX" "" "SOURCES;LIBRARIES;ORDER;BELOW;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBRARIES} PRIVATE sondrake_options)
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
  set(wx)
  if(ARG_WX)
    set(wx WX)
  endif()
  sondrake_register_layer(${name} ORDER ${ARG_ORDER} BELOW ${ARG_BELOW} ${wx})
endfunction()

# Writes what the layer check needs: every layer's files, the layers it links
# directly, its folder order, the layers it sits below and whether it may use
# wx. Called once, after every target exists.
function(sondrake_write_layer_map file)
  get_property(layers GLOBAL PROPERTY SONDRAKE_LAYERS)
  set(text "set(LAYERS ${layers})\n")
  foreach(layer IN LISTS layers)
    get_target_property(sources ${layer} SOURCES)
    get_target_property(folder ${layer} SOURCE_DIR)
    set(files)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<") # generator expressions (precompiled headers)
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" generated)
      if(NOT generated)
        list(APPEND files "${path}")
      endif()
    endforeach()
    get_target_property(linked ${layer} LINK_LIBRARIES)
    set(uses)
    foreach(library IN LISTS linked)
      if(library IN_LIST layers)
        list(APPEND uses ${library})
      endif()
    endforeach()
    get_target_property(order ${layer} SONDRAKE_LAYER_ORDER)
    get_target_property(below ${layer} SONDRAKE_LAYER_BELOW)
    get_target_property(wx ${layer} SONDRAKE_LAYER_WX)
    string(APPEND text
      "set(LAYER_${layer}_FILES \"${files}\")\n"
      "set(LAYER_${layer}_USES \"${uses}\")\n"
      "set(LAYER_${layer}_ORDER \"${order}\")\n"
      "set(LAYER_${layer}_BELOW \"${below}\")\n"
      "set(LAYER_${layer}_WX \"${wx}\")\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# Links libraries whose objects register themselves by static initialisation
# (type tags, node types, the feature catalogue): every object is kept. Only
# the program and the tests that need those types link them so.
function(sondrake_link_whole target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ${lib})
    # Wherever the library enters this target's link line (also through
    # another library that links it), it enters whole.
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
  endforeach()
endfunction()

# Headers parsed by nearly every test source: GoogleTest and the standard
# library parts the tests share. They are precompiled once for the shared
# test main and reused by every test executable without windows. Measured:
# the objects of two headless test executables built about a quarter faster.
set(SONDRAKE_TEST_PCH
  <gtest/gtest.h> <algorithm> <array> <chrono> <cstdint> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)

# The same for the test executables with windows, with the wx headers most
# of their sources parse (window, frame, panel, dialog): built in the wx test
# support library, with wx's settings. Measured on the two largest window
# test executables: their objects about an eighth faster.
set(SONDRAKE_WX_TEST_PCH ${SONDRAKE_TEST_PCH}
  <wx/window.h> <wx/frame.h> <wx/panel.h> <wx/dialog.h> <wx/sizer.h> <wx/textctrl.h>
  <wx/menu.h>)

# The test code's own optimisation: -Og instead of the build type's -O2. A
# test source spends most of its compile time optimising the code that its
# TEST bodies and assertion macros expand to (measured: 60-70% of a large
# headless test object), code that runs once per test process; -Og halves
# those objects' compile time. The libraries under test keep the build
# type's optimisation, so the tests run the program's code as built.
# Everything that shares a precompiled header with the test executables
# (the shared test main, the wx test support) takes the same setting, which
# the precompiled header must match.
add_library(sondrake_test_options INTERFACE)
target_compile_options(sondrake_test_options INTERFACE -Og)
target_compile_definitions(sondrake_test_options INTERFACE SONDRAKE_TEST_TIME_SCALE=${SONDRAKE_TEST_TIME_SCALE})

# The environment of a desktop that SCREENS of sondrake_add_test names: its
# X screen (scripts/desktop.sh reads SONDRAKE_DESKTOP_SCREEN) and its scale.
function(sondrake_screen_environment desktop out)
  if(desktop STREQUAL "scale_2")
    set(${out} GDK_SCALE=2 SONDRAKE_DESKTOP_SCREEN=2560x2048x24 PARENT_SCOPE)
  elseif(desktop STREQUAL "screen_1024x600")
    set(${out} SONDRAKE_DESKTOP_SCREEN=1024x600x24 PARENT_SCOPE)
  elseif(desktop STREQUAL "screen_640x512")
    set(${out} SONDRAKE_DESKTOP_SCREEN=640x512x24 PARENT_SCOPE)
  elseif(desktop STREQUAL "screen_640x512_logical")
    set(${out} GDK_SCALE=2 SONDRAKE_DESKTOP_SCREEN=1280x1024x24 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "SCREENS: no desktop is named \"${desktop}\" "
                        "(scale_2, screen_1024x600, screen_640x512, screen_640x512_logical)")
  endif()
endfunction()

# One GoogleTest executable per subsystem. The shared test main gives every
# test process its own data folder and loopback-only network settings.
# ENVIRONMENT is one NAME=value set on each of its tests (e.g. the folder of
# a fake library for LD_LIBRARY_PATH, which the loader reads only at start).
# DISPLAY marks tests that show windows on the shared X display: they read
# the screen back and move the one pointer, so they take turns with each
# other (one CTest resource lock) while the rest of the suite runs beside.
# SCREENS runs tests a second time on desktops of other sizes and scales:
# for what compares, places or sizes windows. It takes pairs of a desktop's
# name and a GoogleTest filter; the tests a filter selects run as one CTest
# test named <name>.<desktop>, on a desktop of its own (scripts/desktop.sh:
# its own X server, so no turn on the shared display):
#   scale_2                 2560 x 2048 at GDK_SCALE=2: the shared desktop's
#                           room in logical pixels with twice its pixels
#                           across and down, as a HiDPI screen gives
#   screen_1024x600         a netbook's 1024 x 600 at scale 1
#   screen_640x512          640 x 512 at scale 1
#   screen_640x512_logical  1280 x 1024 at GDK_SCALE=2: 640 x 512 logical
#                           pixels, a small screen that is also scaled
# e.g.
#   SCREENS
#     scale_2 "ReportGeneratingDialogTest.*"
#     screen_1024x600 "CameraImportDialogTest.*"
# A test executable names each desktop at most once. A new desktop is a
# new row of sondrake_screen_environment (above), never an add_test written
# beside the executable.
# SCREENS_EACH takes the same pairs, for tests that each start the program
# or a process of their own and so take minutes together: every test its
# filter selects runs as a CTest test of its own, named <test>.<desktop>
# (e.g. FirstDialog.AboutMapsWholeAsTheFirstOfARun.screen_1024x600), on a
# desktop of its own, with its own time limit. Its filter takes patterns
# with * and ? joined by ':', without negative patterns.
function(sondrake_add_test name)
  # SCALED, the scaled runs' keyword before SCREENS, is read only to be
  # refused: as an unknown word it would join the list before it (a
  # library to link) and its runs would be lost.
  cmake_parse_arguments(ARG "DISPLAY" "ENVIRONMENT;SCALED" "SOURCES;LIBRARIES;WHOLE;SCREENS;SCREENS_EACH" ${ARGN})
  if(DEFINED ARG_SCALED)
    message(FATAL_ERROR "sondrake_add_test(${name}): SCALED <filter> is now written SCREENS scale_2 <filter>")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sondrake_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE sondrake_test_main ${ARG_LIBRARIES} sondrake_options sondrake_test_options)
  # Executables with windows take wx's settings (_FILE_OFFSET_BITS among
  # them), which the headless tests' header was not built with: they reuse
  # the one of the wx test support library, built with those settings.
  if(sondrake_wx_test_support IN_LIST ARG_LIBRARIES)
    target_precompile_headers(${name} REUSE_FROM sondrake_wx_test_support)
  else()
    target_precompile_headers(${name} REUSE_FROM sondrake_test_main)
  endif()
  if(ARG_WHOLE)
    sondrake_link_whole(${name} ${ARG_WHOLE})
  endif()
  set(environment)
  if(ARG_ENVIRONMENT)
    set(environment ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  # Taking turns, the window tests are the suite's longest chain (about two
  # and a half minutes on two cores): a cost above the others' makes CTest
  # start them first, so that the rest of the suite runs beside them instead
  # of after them (until a run has recorded the tests' own times).
  set(display)
  if(ARG_DISPLAY)
    set(display RESOURCE_LOCK x_display COST 1000)
  endif()
  # One label, the executable's name: the discovery script splits a list
  # value, so a second label would turn into a property key and swallow the
  # properties after it.
  math(EXPR timeout "300 * ${SONDRAKE_TEST_TIME_SCALE}")
  math(EXPR screen_timeout "600 * ${SONDRAKE_TEST_TIME_SCALE}")
  math(EXPR discovery_timeout "60 * ${SONDRAKE_TEST_TIME_SCALE}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES LABELS ${name} TIMEOUT ${timeout} ${display} ${environment})
  list(LENGTH ARG_SCREENS screens)
  math(EXPR odd "${screens} % 2")
  if(odd)
    message(FATAL_ERROR "sondrake_add_test(${name}): SCREENS takes pairs of a desktop and a filter")
  endif()
  while(ARG_SCREENS)
    list(POP_FRONT ARG_SCREENS desktop filter)
    sondrake_screen_environment(${desktop} screen)
    if(ARG_ENVIRONMENT)
      list(APPEND screen "${ARG_ENVIRONMENT}")
    endif()
    add_test(NAME ${name}.${desktop}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/desktop.sh $<TARGET_FILE:${name}> --gtest_filter=${filter})
    set_tests_properties(${name}.${desktop} PROPERTIES LABELS ${name} TIMEOUT ${screen_timeout}
                         ENVIRONMENT "${screen}")
  endwhile()
  if(ARG_SCREENS_EACH)
    sondrake_add_screen_each_tests(${name} "${timeout}" "${ARG_ENVIRONMENT}" ${ARG_SCREENS_EACH})
  endif()
endfunction()

# The regular expression that matches the names a GoogleTest filter selects
# (patterns with * and ? joined by ':'; no negative patterns).
function(sondrake_gtest_filter_regex filter out)
  if(filter MATCHES "-")
    message(FATAL_ERROR "SCREENS_EACH: the filter \"${filter}\" has a negative pattern, which is not supported")
  endif()
  string(REPLACE ":" ";" patterns "${filter}")
  set(alternatives)
  foreach(pattern IN LISTS patterns)
    string(REGEX REPLACE "([][.+^$()|\\{}])" "\\\\\\1" pattern "${pattern}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    string(REPLACE "?" "." pattern "${pattern}")
    list(APPEND alternatives "^${pattern}$")
  endforeach()
  list(JOIN alternatives "|" regex)
  set(${out} "${regex}" PARENT_SCOPE)
endfunction()

# SCREENS_EACH of sondrake_add_test: the tests are known only once the
# executable lists them, so a CTest script, read after the one GoogleTest's
# discovery wrote (it sets <name>_TESTS), adds one test per name the filter
# matches, under scripts/desktop.sh on the desktop's screen.
function(sondrake_add_screen_each_tests name timeout environment)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "sondrake_add_test(${name}): SCREENS_EACH takes pairs of a desktop and a filter")
  endif()
  set(script "")
  while(pairs)
    list(POP_FRONT pairs desktop filter)
    sondrake_screen_environment(${desktop} screen)
    if(environment)
      list(APPEND screen "${environment}")
    endif()
    sondrake_gtest_filter_regex("${filter}" regex)
    string(APPEND script
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  if(test MATCHES [==[${regex}]==])\n"
      "    add_test(\"\${test}.${desktop}\" bash [==[${PROJECT_SOURCE_DIR}/scripts/desktop.sh]==]\n"
      "             [==[$<TARGET_FILE:${name}>]==] \"--gtest_filter=\${test}\")\n"
      "    set_tests_properties(\"\${test}.${desktop}\" PROPERTIES LABELS ${name} TIMEOUT ${timeout}\n"
      "                         ENVIRONMENT [==[${screen}]==])\n"
      "  endif()\n"
      "endforeach()\n")
  endwhile()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_screens_each.cmake")
  file(GENERATE OUTPUT "${file}" CONTENT "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
