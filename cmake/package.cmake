# What `cmake --install` writes besides the targets that the folders install:
# the CMake package (trellan::trellan, trellan::data_wrappers) and trellan.pc
# for pkg-config. Both find the files relative to themselves, so an installed
# tree can be moved.
include(CMakePackageConfigHelpers)

set(TRELLAN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/trellan)
install(EXPORT trellan_targets
  NAMESPACE trellan::
  FILE trellanTargets.cmake
  DESTINATION ${TRELLAN_CMAKE_PACKAGE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/trellanConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/trellanConfig.cmake
  INSTALL_DESTINATION ${TRELLAN_CMAKE_PACKAGE_DIR})
# A request for 7.4 accepts this version and any later 7.x, as the SONAME
# (libtrellan.so.7) does.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/trellanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/trellanConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/trellanConfigVersion.cmake
  DESTINATION ${TRELLAN_CMAKE_PACKAGE_DIR}
  COMPONENT development)

set(TRELLAN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}/${TRELLAN_PKGCONFIG_DIR}
  OUTPUT_VARIABLE TRELLAN_PC_TO_PREFIX)
configure_file(cmake/trellan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/trellan.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trellan.pc
  DESTINATION ${TRELLAN_PKGCONFIG_DIR}
  COMPONENT development)
