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

# Test programs, fakes and other test-only code compile their files in batches (one translation unit of up
# to eight files): each test file repeats the parsing and instantiation of GoogleTest, nlohmann/json and the
# fakes' Boost.Beast headers, which costs more than the test itself. A file whose helpers clash with a
# neighbour's in one batch is marked SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt. Developers
# changing one test file often can turn it off: -DTALLOMIR_UNITY_TESTS=OFF.
# In the ordinary (RelWithDebInfo) build they also carry only line tables (-g1): enough for a backtrace or a
# sanitizer report, and far less to write. The program and its libraries keep their full debug information.
option(TALLOMIR_UNITY_TESTS "Compile test programs and fakes in batches of files" ON)

# Helpers that tests, fakes and benches share (waiting until a condition holds): core/tests/support.
if(NOT TARGET tallomir_test_support)
  add_library(tallomir_test_support INTERFACE)
  target_include_directories(tallomir_test_support INTERFACE ${PROJECT_SOURCE_DIR}/core/tests/support)
endif()

function(tallomir_test_code target)
  target_link_libraries(${target} PRIVATE tallomir_test_support)
  if(TALLOMIR_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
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
  tallomir_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tallomir_unit_test_timeout(timeout)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout} LABELS unit)
  tallomir_unit_suite(${name})
endfunction()

# The bound of one unit test in seconds: a sanitizer build runs several times slower (a test that starts
# itself again as a child pays the sanitizer's start each time), and gets the bound `make sanitize` means.
function(tallomir_unit_test_timeout out)
  if(TALLOMIR_ASAN OR TALLOMIR_TSAN)
    set(${out} 900 PARENT_SCOPE)
  else()
    set(${out} 300 PARENT_SCOPE)
  endif()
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
