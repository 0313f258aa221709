include(GoogleTest)

# trellan_test(<name> SOURCES <files...> LIBS <targets...>): one GoogleTest executable
# under CTest. Each executable is its own process, so process-wide state (loggers,
# trace rules, registries) starts fresh for every scenario that needs it.
function(trellan_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300)
  # gtest_discover_tests (CMake 3.25) hands every VAR=value pair of a list to
  # set_tests_properties as an argument of its own, so all but the first
  # would be lost: a script run after the discovered tests are added sets the
  # whole list on them instead.
  set(environment ${T_ENVIRONMENT} ${TRELLAN_SANITIZER_TEST_ENVIRONMENT})
  if(environment)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
    file(GENERATE OUTPUT "${script}" CONTENT
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()
