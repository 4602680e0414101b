# Shared helpers for our own targets: warnings as errors, one library or test program per folder.

function(tallomir_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# tallomir_library(NAME DIR <dir> [DEPS ...]): a static library of every .cpp in DIR.
function(tallomir_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    tallomir_warnings(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tallomir_tests(NAME DIR <dir> [DEPS ...]): one GoogleTest program of every .cpp in DIR, registered with ctest.
function(tallomir_tests name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  tallomir_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS unit)
  tallomir_unit_suite(${name})
endfunction()

# The unit suites (label "unit") are what the sanitizer builds build and run: `tallomir_unit_tests` builds
# every one of them and nothing else.
if(NOT TARGET tallomir_unit_tests)
  add_custom_target(tallomir_unit_tests)
endif()
function(tallomir_unit_suite target)
  add_dependencies(tallomir_unit_tests ${target})
endfunction()

include(GoogleTest)
