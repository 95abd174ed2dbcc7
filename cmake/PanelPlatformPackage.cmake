# Installs the facilities as a package: the libraries, their public headers (declared by each
# facility with panel_platform_headers), the CMake package PanelPlatform (targets
# PanelPlatform::<name>, the facilities' archives, and PanelPlatform::shared, the shared library,
# where it is built; a version file, FindUtf8proc.cmake for the dependency) and the pkg-config
# file panel-platform.pc. Every path is a GNUInstallDirs one below the prefix, so
#   cmake --install build/release --prefix "$HOME/.local" --component development
# needs no root. Two install components: runtime (the shared library, libpanel-platform.so.0,
# where it is built; nothing otherwise) and development (headers, archives, the shared library's
# unversioned link, the CMake and pkg-config files). The program is a third, program (see src/).
# Included by platform/CMakeLists.txt once the facilities' targets exist.
include(CMakePackageConfigHelpers)

set(PANEL_PLATFORM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PanelPlatform)

get_property(_panel_shared GLOBAL PROPERTY PANEL_PLATFORM_SHARED_LIBRARIES)
install(TARGETS ${PANEL_PLATFORM_TARGETS} ${_panel_shared}
        EXPORT PanelPlatformTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Each shared library's objects as one archive too, under its name, for `-static` links through
# pkg-config (CMake users take the facilities' own archives).
foreach(target IN LISTS _panel_shared)
  install(TARGETS ${target}_archive ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT development)
endforeach()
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

# pkg-config: one module for all the facilities. Its Cflags are the include path only; the
# package's headers need C++20, which the program's own flags choose (the README says so), and
# libfmt's headers, which structlog's header uses header-only (Debian's libfmt-dev puts them on
# the default include path). Requires stays empty: a module named there also brings its own
# Cflags (utf8proc's carry -DUTF8PROC_EXPORTS, meant for building utf8proc itself) and libraries
# (fmt's -lfmt, which a static link cannot meet: Debian ships no libfmt.a, and nothing here
# needs it). What a link needs beyond the package's own libraries, utf8proc and the threads
# library, is named in Libs where only archives are installed, and in Libs.private (read by
# pkg-config --static) beside the shared library, which carries them itself.
#
# Beside the shared library, Libs names it: a program and its plugins then share it. Static links
# (pkg-config --static, with -static) take libpanel-platform.a, the same objects as one archive.
# Where only the archives are installed, Libs lists them in link order, each before those it uses
# (a depth-first walk of the facilities' links), so the list holds for every facility registered
# with panel_platform_library. The prefix is found from the file's own place, so the file holds
# for the prefix given to cmake --install, whatever was configured.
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
if(_panel_shared)
  foreach(target IN LISTS _panel_shared)
    get_target_property(output ${target} OUTPUT_NAME)
    string(APPEND PANEL_PLATFORM_PC_LIBS " -l${output}")
  endforeach()
  set(PANEL_PLATFORM_PC_LIBS_PRIVATE "-lutf8proc -pthread")
else()
  foreach(target IN LISTS _panel_pc_order)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(output ${target} OUTPUT_NAME)
      string(APPEND PANEL_PLATFORM_PC_LIBS " -l${output}")
    endif()
  endforeach()
  string(APPEND PANEL_PLATFORM_PC_LIBS " -lutf8proc -pthread")
  set(PANEL_PLATFORM_PC_LIBS_PRIVATE "")
endif()
unset(_panel_pc_order)
unset(_panel_shared)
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
