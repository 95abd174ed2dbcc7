# `make package`: three Debian packages, made by CPack's DEB generator from the install components.
#
#   control-panel_<version>_<arch>.deb          component program: the executable, its
#                                               windows module, desktop entry, icon and
#                                               manual page (src/panel/, data/)
#   libpanel-platform0_<version>_<arch>.deb     component runtime: the shared library
#                                               libpanel-platform.so.0, every logging facility
#   libpanel-platform-dev_<version>_<arch>.deb  component development: the headers, the archives,
#                                               the shared library's .so link, the CMake and
#                                               pkg-config files; depends on libpanel-platform0
#
# Configure with the prefix the packages install into (the package preset: -DCMAKE_INSTALL_PREFIX=
# /usr, so that GNUInstallDirs picks Debian's multiarch library directory, and
# PANEL_BUILD_SHARED_LIBRARY=ON: the program links the archives, the shared library is built for
# the runtime package), build, then run cpack in the build directory. Depends of the program and
# of the runtime package come from dpkg-shlibdeps, and the runtime package gets its shlibs file
# (the ldconfig trigger with it); the -dev package's Depends are stated: the runtime package of
# the same version, what its archives use inside and what its headers include. Each package
# carries the copyright file (machine-readable, MIT) and the compressed changelog Debian asks
# for. (CPack indents the description's lines below the first.)
# Without the shared library (a build not configured for packaging) there is no runtime package,
# and the -dev package does not depend on one.

set(PANEL_PACKAGE_MAINTAINER "Control Panel Developers <maintainers@control-panel.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(_panel_deb_dir ${PROJECT_BINARY_DIR}/debian)
string(TIMESTAMP _panel_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(pkg control-panel libpanel-platform0 libpanel-platform-dev)
  set(dir ${_panel_deb_dir}/${pkg})
  file(MAKE_DIRECTORY ${dir})
  # The whole changelog of a native package: this version's entry. gzip -9n: no name or time in
  # the header, so an unchanged changelog gives the same bytes.
  panel_write_if_different(${dir}/changelog "control-panel (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${PANEL_PACKAGE_MAINTAINER}  ${_panel_deb_date}
")
  execute_process(COMMAND gzip -9n -c ${dir}/changelog OUTPUT_FILE ${dir}/changelog.gz
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${dir}/changelog")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${_panel_deb_dir}/control-panel/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/control-panel COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${_panel_deb_dir}/libpanel-platform0/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libpanel-platform0 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright
              ${_panel_deb_dir}/libpanel-platform-dev/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libpanel-platform-dev COMPONENT development)
# The runtime package's dynamic-loader cache is renewed by dpkg's ldconfig trigger (Debian's way
# since dpkg 1.19): the triggers file asks for it, and cmake/PanelDebianTriggers.cmake takes out
# the postinst and postrm that CPack adds, which would call ldconfig themselves.
set(_panel_runtime_control ${_panel_deb_dir}/libpanel-platform0/control)
file(MAKE_DIRECTORY ${_panel_runtime_control})
panel_write_if_different(${_panel_runtime_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_panel_runtime_control}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PanelDebianTriggers.cmake)
unset(_panel_runtime_control)
unset(_panel_deb_dir)
unset(_panel_deb_date)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME control-panel)
set(CPACK_PACKAGE_VENDOR "Control Panel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PANEL_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
if(PANEL_BUILD_SHARED_LIBRARY)
  set(CPACK_COMPONENTS_ALL program runtime development)
else()
  set(CPACK_COMPONENTS_ALL program development)
endif()
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_PROGRAM_GROUP program)
set(CPACK_COMPONENT_RUNTIME_GROUP runtime)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP development)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE control-panel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME control-panel)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "personal desktop control panel for Linux
A desktop control panel: it prepares its logging (a plain line logger and
structured loggers on standard error, forwarding to the systemd journal), the
state of its GUI layer and a named profile, and writes a start-up report with
its build stamps. On a desktop it then shows its main window (this host's
name, network interfaces and resolver at a glance, and one button per task)
and a tray icon with a menu of the tasks.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libpanel-platform${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file names this package for libpanel-platform.so.0: 0.x may change the interface in
# a minor release, so a program needs this version or a later one of the same minor release.
# (CPack's setting is for every package; only this one holds a shared library.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "logging facilities of the control panel (shared library)
Small C++20 libraries in one shared library: every write to a descriptor, a
standard line logger, levelled structured loggers with a text formatter and
hooks, a client of the systemd journal's native protocol, a registry of named
profiles and UTF-8 helpers. A program and the plugins it loads share one copy
of each process-wide object (standard error's stream and lock, the loggers,
the journal client) through it.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpanel-platform-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The shared library behind the .so link; utf8proc inside the archives; libfmt in the structured
# logger's header.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libutf8proc-dev, libfmt-dev")
# libui's interface (panel-platform-ui) links GTK 3, and the GLib log writer (panel-platform-glib-log)
# GLib: what a program needs only when it uses those two.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "libgtk-3-dev, libglib2.0-dev")
if(PANEL_BUILD_SHARED_LIBRARY)
  string(PREPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
         "libpanel-platform${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), ")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "logging facilities of the control panel (development files)
Small C++20 libraries: every write to a descriptor, a standard line logger,
levelled structured loggers with a text formatter and hooks, a client of the
systemd journal's native protocol, a registry of named profiles and UTF-8
helpers. This package holds the headers, the link to the shared library, the
static libraries, the CMake package PanelPlatform and the pkg-config module
panel-platform.")

include(CPack)
