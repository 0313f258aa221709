# TRELLAN_SANITIZE=address,undefined or thread builds every target with those sanitizers.
set(TRELLAN_SANITIZE "" CACHE STRING "Comma-separated sanitizers to build with")
if(TRELLAN_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${TRELLAN_SANITIZE}")
  foreach(_s IN LISTS _sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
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
