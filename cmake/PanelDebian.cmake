# `make package`: two Debian packages, made by CPack's DEB generator from the install components.
#
#   control-panel_<version>_<arch>.deb          component program: the executable, its
#                                               desktop entry and manual page (data/)
#   libpanel-platform-dev_<version>_<arch>.deb  components development and runtime: the headers,
#                                               the libraries, the CMake and pkg-config files
#
# Configure with the prefix the packages install into (the package preset: -DCMAKE_INSTALL_PREFIX=
# /usr, so that GNUInstallDirs picks Debian's multiarch library directory), build, then run cpack
# in the build directory. The program's Depends come from dpkg-shlibdeps; the -dev package has no
# shared object of its own in the usual static build, so its Depends are stated: what its
# libraries use inside and what its headers include. Each package carries the copyright file and
# the compressed changelog Debian asks for. (CPack indents the description's lines below the
# first.)

set(PANEL_PACKAGE_MAINTAINER "Control Panel maintainers <control-panel@users.noreply.example.org>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(_panel_deb_dir ${PROJECT_BINARY_DIR}/debian)
string(TIMESTAMP _panel_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(pkg control-panel libpanel-platform-dev)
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
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright
              ${_panel_deb_dir}/libpanel-platform-dev/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libpanel-platform-dev COMPONENT development)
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
set(CPACK_COMPONENTS_ALL program runtime development)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_PROGRAM_GROUP program)
set(CPACK_COMPONENT_RUNTIME_GROUP library)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP library)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE control-panel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME control-panel)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "personal desktop control panel for Linux
The start-up core of a desktop control panel: it prepares its logging (a
plain line logger and structured loggers on standard error, forwarding to
the systemd journal), the state of its GUI layer and a named profile, and
writes a start-up report with its build stamps.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libpanel-platform-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libdevel)
# utf8proc inside the libraries; libfmt in the structured logger's header.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libutf8proc-dev, libfmt-dev")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "logging facilities of the control panel (development files)
Small C++20 libraries: every write to a descriptor, a standard line logger,
levelled structured loggers with a text formatter and hooks, a client of the
systemd journal's native protocol, a registry of named profiles and UTF-8
helpers. This package holds the headers, the libraries, the CMake package
PanelPlatform and the pkg-config module panel-platform.")

include(CPack)
