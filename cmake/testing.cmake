include(GoogleTest)

# trellan_test(<name> SOURCES <files...> LIBS <targets...>): one GoogleTest executable
# under CTest. Each executable is its own process, so process-wide state (loggers,
# trace rules, registries) starts fresh for every scenario that needs it.
function(trellan_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # A list of VAR=value pairs must reach the ENVIRONMENT property as one argument.
  set(environment ${T_ENVIRONMENT} ${TRELLAN_SANITIZER_TEST_ENVIRONMENT})
  string(REPLACE ";" "\\;" environment "${environment}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300)
endfunction()
