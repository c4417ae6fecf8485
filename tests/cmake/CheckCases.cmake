# The cases of a source check (cmake/Check*.cmake), shared by the checks'
# case tests: each case runs the check as CTest runs it and compares what it
# says.
#
#   run_case(<name> SCRIPT <check> DEFINES <-DNAME=value>...
#            [SAYS <sentence> [NAMING <regex> ONLY <text>]])
#
# Without SAYS the check must pass. With SAYS it must fail and print the
# sentence; with NAMING, what the check names must be ONLY the case's own
# find: every match of the regular expression in its output, joined by ";",
# equals ONLY (one place, one count). A case that goes otherwise is shown
# with the check's output and remembered; finish_cases() then fails the
# test, naming them.

function(run_case name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SCRIPT;SAYS;NAMING;ONLY" "DEFINES")
  execute_process(
    COMMAND ${CMAKE_COMMAND} ${ARG_DEFINES} -P ${ARG_SCRIPT}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(problem "")
  if(NOT DEFINED ARG_SAYS)
    if(NOT result EQUAL 0)
      set(problem "the check failed")
    endif()
  else()
    string(FIND "${output}" "${ARG_SAYS}" at)
    set(named "${ARG_ONLY}")
    if(DEFINED ARG_NAMING)
      string(REGEX MATCHALL "${ARG_NAMING}" named "${output}")
    endif()
    if(result EQUAL 0)
      set(problem "the check passed")
    elseif(at EQUAL -1)
      set(problem "the check failed without saying \"${ARG_SAYS}\"")
    elseif(NOT named STREQUAL ARG_ONLY)
      set(problem "the check named \"${named}\", not only \"${ARG_ONLY}\"")
    endif()
  endif()
  if(problem)
    message("${name}: ${problem}; it said:\n${output}")
    set_property(GLOBAL APPEND PROPERTY CHECK_CASES_FAILED ${name})
  else()
    message(STATUS "${name}: as expected")
  endif()
endfunction()

function(finish_cases what)
  get_property(failed GLOBAL PROPERTY CHECK_CASES_FAILED)
  if(failed)
    list(LENGTH failed count)
    message(FATAL_ERROR "${what}: ${count} failed (${failed})")
  endif()
endfunction()
