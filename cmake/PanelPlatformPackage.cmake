# Installs the facilities as a package: the static libraries, their public headers (declared by
# each facility with panel_platform_headers), the CMake package PanelPlatform (targets
# PanelPlatform::<name>, a version file, FindUtf8proc.cmake for the dependency) and the
# pkg-config file panel-platform.pc. Every path is a GNUInstallDirs one below the prefix, so
#   cmake --install build/release --prefix "$HOME/.local"
# needs no root. Included by platform/CMakeLists.txt once the facilities' targets exist.
include(CMakePackageConfigHelpers)

set(PANEL_PLATFORM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PanelPlatform)

install(TARGETS ${PANEL_PLATFORM_TARGETS}
        EXPORT PanelPlatformTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT PanelPlatformTargets
        NAMESPACE PanelPlatform::
        FILE PanelPlatformTargets.cmake
        DESTINATION ${PANEL_PLATFORM_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PanelPlatformConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/PanelPlatformConfig.cmake
                              INSTALL_DESTINATION ${PANEL_PLATFORM_CMAKE_DIR})
# 0.x: a minor release may change the interfaces, so only the same minor version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PanelPlatformConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PanelPlatformConfig.cmake
              ${PROJECT_BINARY_DIR}/PanelPlatformConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindUtf8proc.cmake
        DESTINATION ${PANEL_PLATFORM_CMAKE_DIR})

# pkg-config: one module for all the facilities. The libraries are static, so what they use
# inside (utf8proc, the threads library) is needed on every link line: in Requires and Libs, not
# in the .private fields that only --static reads. Listed in link order: a library before those
# it uses. The prefix is found from the file's own place, so the file holds for the prefix given
# to cmake --install, whatever was configured.
set(PANEL_PLATFORM_PC_LIBS "")
foreach(name journal_hook structlog journal profile unicode stdlog io)
  string(APPEND PANEL_PLATFORM_PC_LIBS " -lpanel-platform-${name}")
endforeach()
if(BUILD_SHARED_LIBS)
  set(PANEL_PLATFORM_PC_REQUIRES "Requires: fmt\nRequires.private: libutf8proc")
  set(PANEL_PLATFORM_PC_LIBS_PRIVATE "Libs.private: -pthread")
else()
  set(PANEL_PLATFORM_PC_REQUIRES "Requires: libutf8proc fmt")
  string(APPEND PANEL_PLATFORM_PC_LIBS " -pthread")
  set(PANEL_PLATFORM_PC_LIBS_PRIVATE "")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "panel-platform.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix")
endif()
file(RELATIVE_PATH PANEL_PLATFORM_PC_TO_PREFIX
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PANEL_PLATFORM_PC_TO_PREFIX "${PANEL_PLATFORM_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/panel-platform.pc.in
               ${PROJECT_BINARY_DIR}/panel-platform.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/panel-platform.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
