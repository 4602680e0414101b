# -DTALLOMIR_FUZZ=ON (clang only) builds the libFuzzer programs fuzz_<driver> (see fuzz/). The whole tree
# then carries libFuzzer's coverage marks and AddressSanitizer + UndefinedBehaviorSanitizer, so a finding
# in any library is caught where it happens.

option(TALLOMIR_FUZZ "Build the libFuzzer drivers (needs clang)" OFF)

if(TALLOMIR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TALLOMIR_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(TALLOMIR_ASAN OR TALLOMIR_TSAN)
    message(FATAL_ERROR "TALLOMIR_FUZZ brings its own sanitizers; leave TALLOMIR_ASAN and TALLOMIR_TSAN off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
