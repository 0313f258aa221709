# TRELLAN_SANITIZE=address,undefined or thread builds every target with those sanitizers.
set(TRELLAN_SANITIZE "" CACHE STRING "Comma-separated sanitizers to build with")
if(TRELLAN_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${TRELLAN_SANITIZE}")
  foreach(_s IN LISTS _sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # -O1 with line tables only: the level the sanitizers are made for, much
  # quicker to build than -O2 -g, and reports still name file and line.
  add_compile_options(-O1 -g1)
endif()

# What test processes of a sanitizer build need in their environment:
# - TRELLAN_SANITIZER_TEST_ENVIRONMENT, every test (cmake/testing.cmake): the
#   ThreadSanitizer suppressions in tests/sanitizers/;
# - TRELLAN_PYTHON_TEST_ENVIRONMENT, tests that host a Python interpreter, which
#   is not built with the sanitizers: their runtime preloaded, so that it comes
#   before the module, with libstdc++, without which AddressSanitizer cannot
#   find the real __cxa_throw, and, under AddressSanitizer, no leak check, since
#   the interpreter keeps memory of its own until the process ends.
set(TRELLAN_SANITIZER_TEST_ENVIRONMENT "")
set(TRELLAN_PYTHON_TEST_ENVIRONMENT "")
if(TRELLAN_SANITIZE MATCHES "thread")
  set(TRELLAN_SANITIZER_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp")
  set(_runtime libtsan.so)
elseif(TRELLAN_SANITIZE MATCHES "address")
  set(TRELLAN_PYTHON_TEST_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  set(_runtime libasan.so)
endif()
if(_runtime)
  set(_preload "")
  foreach(_library IN ITEMS ${_runtime} libstdc++.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_library}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND _preload ":${_path}")
  endforeach()
  string(SUBSTRING "${_preload}" 1 -1 _preload)
  list(APPEND TRELLAN_PYTHON_TEST_ENVIRONMENT "LD_PRELOAD=${_preload}")
endif()

# TRELLAN_FUZZ=ON (with clang++) instruments every target for libFuzzer and adds
# the targets in fuzz/; scripts/fuzz configures it with address,undefined.
option(TRELLAN_FUZZ "Build the libFuzzer targets in fuzz/ (clang++ only)" OFF)
if(TRELLAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TRELLAN_FUZZ needs clang++ (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
