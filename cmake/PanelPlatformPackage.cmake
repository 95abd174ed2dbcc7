# Installs the facilities as a package: the libraries, their public headers (declared by each
# facility with panel_platform_headers), the CMake package PanelPlatform (targets
# PanelPlatform::<name>, a version file, FindUtf8proc.cmake for the dependency) and the
# pkg-config file panel-platform.pc. Every path is a GNUInstallDirs one below the prefix, so
#   cmake --install build/release --prefix "$HOME/.local" --component development
# needs no root. Two install components: runtime (the shared libraries of a BUILD_SHARED_LIBS
# build, nothing otherwise) and development (headers, static libraries, the shared libraries'
# unversioned links, the CMake and pkg-config files). The program is a third, program (see
# src/). Included by platform/CMakeLists.txt once the facilities' targets exist.
include(CMakePackageConfigHelpers)

set(PANEL_PLATFORM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PanelPlatform)

install(TARGETS ${PANEL_PLATFORM_TARGETS}
        EXPORT PanelPlatformTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(EXPORT PanelPlatformTargets
        NAMESPACE PanelPlatform::
        FILE PanelPlatformTargets.cmake
        DESTINATION ${PANEL_PLATFORM_CMAKE_DIR}
        COMPONENT development)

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
        DESTINATION ${PANEL_PLATFORM_CMAKE_DIR}
        COMPONENT development)

# pkg-config: one module for all the facilities. Static libraries need what they use inside
# (utf8proc, the threads library) on every link line: in Requires and Libs, not in the .private
# fields that only --static reads; shared ones carry it themselves. The libraries are listed in
# link order, each before those it uses (a depth-first walk of the facilities' links), so the
# list holds for every facility registered with panel_platform_library. The prefix is found from
# the file's own place, so the file holds for the prefix given to cmake --install, whatever was
# configured.
set(_panel_pc_order "")
function(_panel_pc_visit target)
  get_property(seen GLOBAL PROPERTY _PANEL_PC_SEEN_${target})
  if(seen)
    return()
  endif()
  set_property(GLOBAL PROPERTY _PANEL_PC_SEEN_${target} TRUE)
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(ilinks ${target} INTERFACE_LINK_LIBRARIES)
  foreach(dep IN LISTS links ilinks)
    if(TARGET "${dep}")
      get_target_property(real "${dep}" ALIASED_TARGET)
      if(real)
        set(dep ${real})
      endif()
      if(dep IN_LIST PANEL_PLATFORM_TARGETS)
        _panel_pc_visit(${dep})
      endif()
    endif()
  endforeach()
  # Post-order: a facility after everything it uses; reversed below.
  set(_panel_pc_order ${_panel_pc_order} ${target} PARENT_SCOPE)
endfunction()
foreach(target IN LISTS PANEL_PLATFORM_TARGETS)
  _panel_pc_visit(${target})
endforeach()
list(REVERSE _panel_pc_order)
set(PANEL_PLATFORM_PC_LIBS "")
foreach(target IN LISTS _panel_pc_order)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(output ${target} OUTPUT_NAME)
    string(APPEND PANEL_PLATFORM_PC_LIBS " -l${output}")
  endif()
endforeach()
unset(_panel_pc_order)

# Requires: what the public headers need (and, for static libraries, what the libraries use
# inside); Requires.private: what only a --static link of shared libraries needs.
set(PANEL_PLATFORM_PC_REQUIRES "")
set(PANEL_PLATFORM_PC_REQUIRES_PRIVATE "")
if(BUILD_SHARED_LIBS)
  list(APPEND PANEL_PLATFORM_PC_REQUIRES fmt)
  list(APPEND PANEL_PLATFORM_PC_REQUIRES_PRIVATE libutf8proc)
  set(PANEL_PLATFORM_PC_LIBS_PRIVATE "-pthread")
else()
  list(APPEND PANEL_PLATFORM_PC_REQUIRES libutf8proc fmt)
  string(APPEND PANEL_PLATFORM_PC_LIBS " -pthread")
  set(PANEL_PLATFORM_PC_LIBS_PRIVATE "")
endif()
list(JOIN PANEL_PLATFORM_PC_REQUIRES ", " PANEL_PLATFORM_PC_REQUIRES)
list(JOIN PANEL_PLATFORM_PC_REQUIRES_PRIVATE ", " PANEL_PLATFORM_PC_REQUIRES_PRIVATE)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "panel-platform.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix")
endif()
file(RELATIVE_PATH PANEL_PLATFORM_PC_TO_PREFIX
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PANEL_PLATFORM_PC_TO_PREFIX "${PANEL_PLATFORM_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/panel-platform.pc.in
               ${PROJECT_BINARY_DIR}/panel-platform.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/panel-platform.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
