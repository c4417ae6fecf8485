# Every third-party library comes from Debian's packages (scripts/setup.sh).
# Found once here so that subsystem folders only name imported targets.

find_package(fmt 9 REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS system stacktrace_backtrace)
find_package(Threads REQUIRED)

if(SONDRAKE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(SONDRAKE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
