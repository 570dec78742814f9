# Debian packages, cut by CPack from the install components
# (cmake/LumvaraInstall.cmake):
#   liblumvaraN     the shared library (N: the soname's major version)
#   liblumvara-dev  headers, liblumvara.so, pkg-config and CMake files,
#                   lumvara.js and the TypeScript declarations
#   lumvara-tools   the programs and their manual pages
# Only with -DLUMVARA_PACKAGE=ON (scripts/package): that build also installs
# each package's copyright file and changelog under share/doc/<package>, and
# its lintian overrides (packaging/lintian-overrides).
option(LUMVARA_PACKAGE "Configure the Debian packages (cpack -G DEB)" OFF)
if(NOT LUMVARA_PACKAGE)
  return()
endif()

set(LUMVARA_PACKAGE_MAINTAINER "Lumvara developers <lumvara@example.org>"
  CACHE STRING "Maintainer field of the Debian packages")
set(LUMVARA_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(LUMVARA_DEB_VERSION ${PROJECT_VERSION}-${LUMVARA_PACKAGE_RELEASE})

set(runtime_package liblumvara${PROJECT_VERSION_MAJOR})
set(dev_package liblumvara-dev)
set(tools_package lumvara-tools)

# share/doc/<package>: copyright and changelog.Debian.gz. The changelog's
# date is the source's (SOURCE_DATE_EPOCH when set), so that the same source
# makes the same packages.
string(TIMESTAMP LUMVARA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog.Debian > ${changelog_gz}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian VERBATIM)
add_custom_target(lumvara_package_changelog ALL DEPENDS ${changelog_gz})
foreach(component runtime dev tools)
  set(package ${${component}_package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumvara)
set(CPACK_PACKAGE_VENDOR "Lumvara developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Stripped as Debian's dh_strip does it, also of the compilers' notes
# (.comment, .note) that a plain strip, CPack's, keeps. These rules come
# after every other one, so the files are in place.
set(CPACK_STRIP_FILES OFF)
set(strip_runtime --remove-section=.comment --remove-section=.note --strip-unneeded)
set(strip_tools --remove-section=.comment --remove-section=.note)
set(files_runtime "${CMAKE_INSTALL_LIBDIR}/liblumvara.so.*.*")
set(files_tools "${CMAKE_INSTALL_BINDIR}/lumvara-*")
foreach(component runtime tools)
  install(CODE "
    file(GLOB files LIST_DIRECTORIES false \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${files_${component}}\")
    foreach(file IN LISTS files)
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${strip_${component}} \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    if(NOT files)
      message(FATAL_ERROR \"nothing to strip in ${files_${component}}\")
    endif()" COMPONENT ${component})
endforeach()
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMVARA_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LUMVARA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on system libraries from the binaries (dpkg-shlibdeps), and on
# one another from the components, at this exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so that packages built against this one depend on it; the
# soname's major version guards the ABI, so any later version will do.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is refreshed by dpkg's ldconfig trigger. CPack would
# write postinst and postrm scripts that call ldconfig themselves; naming the
# two in the control files (they do not exist, so none is added) keeps it
# from writing them.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/runtime/triggers
  ${PROJECT_BINARY_DIR}/packaging/runtime/postinst ${PROJECT_BINARY_DIR}/packaging/runtime/postrm)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "client library for IP network cameras
Lumvara gives a program live H.264 and MJPEG video from IP network cameras,
with on-screen text, camera audio, two-way talk, local AVI recording,
snapshots, SD-card playback, LAN discovery, alarms, pan/tilt control and
camera settings, through a plain C API and an embeddable camera control.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${dev_package})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "client library for IP network cameras (development files)
Lumvara gives a program live H.264 and MJPEG video from IP network cameras,
with camera audio, talk, recording, snapshots and camera settings, through a
plain C API.
.
This package holds the C headers (<lumvara/lumvara.h>), the pkg-config file,
the CMake package (find_package(lumvara) and lumvara::lumvara), and for web
pages lumvara.js, the control's type library and TypeScript declarations.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${tools_package})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "programs for IP network cameras built on Lumvara
The Lumvara camera programs: lumvara-view shows a camera in a window,
lumvara-cli records a camera's video and sound and reads or changes its
settings, lumvara-webhost runs camera controls for web pages on this
machine, lumvara-regsvr registers the control, lumvara-demo counts a
camera's frames, and lumvara-camsim simulates a camera on loopback for
trying everything on one machine.")

include(CPack)
