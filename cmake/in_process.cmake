# Static archives of objects that the folders' targets already compile, for
# tests, benchmarks and fuzzers that need them in their own process: code of
# libtrellan that it does not export, the module's conversions in an embedded
# interpreter. Linked this way, a client and the test basecall server
# (trellan_testkit) share one copy of each process-wide service (loggers,
# trace rules, state registry). Nothing is compiled twice.

# libtrellan's objects, its internal helpers included.
add_library(trellan_apps STATIC $<TARGET_OBJECTS:trellan>)
target_link_libraries(trellan_apps PUBLIC trellan_engine)
target_include_directories(trellan_apps PUBLIC $<TARGET_PROPERTY:trellan,INTERFACE_INCLUDE_DIRECTORIES>)

# pelmora's objects over libtrellan; an archive member is taken only when
# used, so the module's entry point stays out of the programs.
if(TARGET pelmora)
  add_library(pelmora_core STATIC $<TARGET_OBJECTS:pelmora>)
  target_link_libraries(pelmora_core PUBLIC trellan trellan_data_wrappers trellan_ipc
    pybind11::headers Python3::Module)
  target_include_directories(pelmora_core PUBLIC ${PROJECT_SOURCE_DIR})
  # As the module's objects were compiled.
  target_compile_definitions(pelmora_core PUBLIC NDEBUG)
endif()
