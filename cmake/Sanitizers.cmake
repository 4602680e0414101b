# Sanitizer builds, each in a build folder of its own (see `make sanitize`):
#   -DTALLOMIR_ASAN=ON   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DTALLOMIR_TSAN=ON   ThreadSanitizer
# The flags apply to every target of the tree, so libraries and tests agree on one runtime.

option(TALLOMIR_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TALLOMIR_TSAN "Build with ThreadSanitizer" OFF)

if(TALLOMIR_ASAN AND TALLOMIR_TSAN)
  message(FATAL_ERROR "TALLOMIR_ASAN and TALLOMIR_TSAN cannot be combined; use one build folder for each")
endif()

# These builds check the code and are never shipped: -O1, which the sanitizers' authors advise, and line
# tables, which are all a report's stack needs, build far faster than the release flags' -O2 -g.
if(TALLOMIR_ASAN OR TALLOMIR_TSAN)
  add_compile_options(-O1 -g1)
endif()

if(TALLOMIR_ASAN)
  # Undefined behaviour stops the test that hit it instead of scrolling past in the log.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  # The vptr check stays on. Its one false positive, where WebKit's JavaScriptCore (built without type
  # information) ends a JavaScript VM, is suppressed at run time by name: `make sanitize-asan` and the
  # window tests of this build pass this file in UBSAN_OPTIONS.
  set(TALLOMIR_UBSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/ubsan_suppressions.txt)
  # Under ASan, gcc 12 sees std::regex's own std::function members as "maybe uninitialized" (a false
  # positive inside libstdc++); with -Werror that warning would stop the build. Normal builds keep it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(TALLOMIR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # gcc warns that ThreadSanitizer does not model std::atomic_thread_fence, which Boost.Asio uses;
  # with -Werror that warning would stop the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
endif()
