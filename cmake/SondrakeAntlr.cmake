# Recognizers generated from ANTLR 4 grammars at build time.
#
#   sondrake_add_antlr_grammar(<target>
#     GRAMMARS <file.g4>...        lexer, parser or combined grammars
#     [LISTENER] [VISITOR]         also generate the tree listener / visitor
#     [NAMESPACE <ns>])            C++ namespace of the generated classes
#
# makes <target>, a static library of the generated C++ that links the ANTLR
# runtime. Its generated headers are included by their bare names
# ("S1Parser.h") and, like the runtime's headers, come in as system headers so
# that the strict warning set of the including code does not apply to them.
#
# The Debian tool (4.7.2) writes tables that the 4.9 runtime reads, and emits
# u8"" literals that C++20 made char8_t: the generated files are compiled with
# -fno-char8_t and without warnings (they are not our code). Keep each
# grammar's sources in one target so that they are compiled once.

include_guard(GLOBAL)

find_program(SONDRAKE_ANTLR4_TOOL antlr4 REQUIRED)

# The include guard is global, so the runtime's location must outlive the
# folder that included this file first: it goes into the cache.
find_package(antlr4-runtime 4.9 CONFIG QUIET)
if(antlr4-runtime_FOUND AND TARGET antlr4_shared)
  set_target_properties(antlr4_shared PROPERTIES IMPORTED_GLOBAL TRUE)
  set(_sondrake_antlr_runtime antlr4_shared CACHE INTERNAL "")
  set(_sondrake_antlr_include ${ANTLR4_INCLUDE_DIR} CACHE INTERNAL "")
else()
  find_path(_sondrake_antlr_include antlr4-runtime.h PATH_SUFFIXES antlr4-runtime REQUIRED)
  find_library(_sondrake_antlr_runtime antlr4-runtime REQUIRED)
endif()

function(sondrake_add_antlr_grammar target)
  cmake_parse_arguments(ARG "LISTENER;VISITOR" "NAMESPACE" "GRAMMARS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(flags -Dlanguage=Cpp -Xexact-output-dir -o ${out} -lib ${out})
  if(ARG_LISTENER)
    list(APPEND flags -listener)
  else()
    list(APPEND flags -no-listener)
  endif()
  if(ARG_VISITOR)
    list(APPEND flags -visitor)
  else()
    list(APPEND flags -no-visitor)
  endif()
  if(ARG_NAMESPACE)
    list(APPEND flags -package ${ARG_NAMESPACE})
  endif()

  # The tool's output names follow from each grammar's declaration.
  set(sources)
  set(headers)
  set(grammars)
  foreach(grammar IN LISTS ARG_GRAMMARS)
    get_filename_component(grammar ${grammar} ABSOLUTE)
    list(APPEND grammars ${grammar})
    file(STRINGS ${grammar} declaration REGEX "^[ \t]*(lexer[ \t]+|parser[ \t]+)?grammar[ \t]+[A-Za-z0-9_]+" LIMIT_COUNT 1)
    if(NOT declaration MATCHES "^[ \t]*(lexer[ \t]+|parser[ \t]+)?grammar[ \t]+([A-Za-z0-9_]+)")
      message(FATAL_ERROR "${grammar}: no grammar declaration")
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(name ${CMAKE_MATCH_2})
    if(kind MATCHES "lexer")
      set(lexer ${name})
      set(parser)
    elseif(kind MATCHES "parser")
      set(lexer)
      set(parser ${name})
    else()
      set(lexer ${name}Lexer)
      set(parser ${name}Parser)
    endif()
    set(classes ${lexer} ${parser})
    if(parser AND ARG_LISTENER)
      list(APPEND classes ${parser}Listener ${parser}BaseListener)
    endif()
    if(parser AND ARG_VISITOR)
      list(APPEND classes ${parser}Visitor ${parser}BaseVisitor)
    endif()
    foreach(class IN LISTS classes)
      list(APPEND sources ${out}/${class}.cpp)
      list(APPEND headers ${out}/${class}.h)
    endforeach()
  endforeach()

  add_custom_command(
    OUTPUT ${sources} ${headers}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${SONDRAKE_ANTLR4_TOOL} ${flags} ${grammars}
    DEPENDS ${grammars}
    COMMENT "Generating ${target} recognizers with ANTLR"
    VERBATIM)

  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC ${out} ${_sondrake_antlr_include})
  target_link_libraries(${target} PUBLIC ${_sondrake_antlr_runtime})
  # The project's options bring the sanitizer flags of the build; -w then
  # silences every warning of the generated code.
  if(TARGET sondrake_options)
    target_link_libraries(${target} PRIVATE sondrake_options)
  endif()
  target_compile_options(${target} PRIVATE -fno-char8_t -w)
endfunction()
