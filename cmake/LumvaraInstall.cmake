# What `cmake --install` puts in place for programs that build against the
# library, and the install components the packages are cut from:
#   runtime  the shared library (liblumvara.so.N)
#   dev      headers, the liblumvara.so link, pkg-config and CMake package
#            files, the scripting files under share/lumvara
#   tools    the programs and their manual pages
# Every file is found relative to where it lies, so the tree works from any
# prefix it is installed or copied to.
include(CMakePackageConfigHelpers)

set(LUMVARA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lumvara)

# The library needs no search path of ours (the programs carry theirs).
set_target_properties(lumvara PROPERTIES INSTALL_RPATH "")
install(TARGETS lumvara EXPORT lumvaraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/lumvara
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")

# CMake: find_package(lumvara CONFIG) gives the imported target lumvara::lumvara.
install(EXPORT lumvaraTargets NAMESPACE lumvara::
  DESTINATION ${LUMVARA_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lumvaraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/lumvaraConfig.cmake
  INSTALL_DESTINATION ${LUMVARA_CMAKE_DIR})
# The soname carries the major version: another major is another library.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/lumvaraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/lumvaraConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/lumvaraConfigVersion.cmake
  DESTINATION ${LUMVARA_CMAKE_DIR} COMPONENT dev)

# pkg-config: the prefix is found from the .pc file's own folder
# (${pcfiledir}), as many folders up as the library folder lies deep, so that
# an installed tree can be moved. A packaged build at a fixed prefix can write
# that prefix instead (LUMVARA_RELOCATABLE_PKGCONFIG=OFF), which lets
# pkg-config drop the system's own folders from its answers.
option(LUMVARA_RELOCATABLE_PKGCONFIG "lumvara.pc finds its prefix from its own folder" ON)
set(LUMVARA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(LUMVARA_RELOCATABLE_PKGCONFIG AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}"
   AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  file(RELATIVE_PATH pc_up /prefix/${LUMVARA_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(LUMVARA_PC_PREFIX "\${pcfiledir}/${pc_up}")
  set(LUMVARA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(LUMVARA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(LUMVARA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(LUMVARA_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(LUMVARA_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/lib/lumvara.pc.in ${PROJECT_BINARY_DIR}/lumvara.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lumvara.pc DESTINATION ${LUMVARA_PKGCONFIG_DIR} COMPONENT dev)
