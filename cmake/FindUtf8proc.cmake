# Finds utf8proc and defines the imported target utf8proc::utf8proc.
#
#   find_package(Utf8proc REQUIRED)
#   target_link_libraries(app PRIVATE utf8proc::utf8proc)
#
# Looks for utf8proc's own CMake package first (newer utf8proc releases install one), then for
# the header and library, with pkg-config's libutf8proc as a hint when pkg-config is there.
# Set Utf8proc_USE_STATIC_LIBS to ON to take the static archive (libutf8proc.a).
#
# Sets Utf8proc_FOUND, Utf8proc_INCLUDE_DIR, Utf8proc_LIBRARY. Installed with PanelPlatform's
# CMake package, whose libraries use utf8proc inside (the headers do not need it).
include(FindPackageHandleStandardArgs)

if(NOT TARGET utf8proc::utf8proc AND NOT Utf8proc_USE_STATIC_LIBS)
  find_package(utf8proc CONFIG QUIET)
  if(TARGET utf8proc::utf8proc)
    set(Utf8proc_FOUND TRUE)
    return()
  endif()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_Utf8proc QUIET libutf8proc)
endif()

find_path(Utf8proc_INCLUDE_DIR NAMES utf8proc.h HINTS ${PC_Utf8proc_INCLUDE_DIRS})
find_library(Utf8proc_LIBRARY NAMES utf8proc HINTS ${PC_Utf8proc_LIBRARY_DIRS})
set(_utf8proc_static OFF)
if(Utf8proc_USE_STATIC_LIBS)
  # Where the archive is missing, the shared library serves.
  find_library(Utf8proc_STATIC_LIBRARY NAMES libutf8proc.a HINTS ${PC_Utf8proc_LIBRARY_DIRS})
  if(Utf8proc_STATIC_LIBRARY)
    set(Utf8proc_LIBRARY "${Utf8proc_STATIC_LIBRARY}")
    set(_utf8proc_static ON)
  endif()
endif()

find_package_handle_standard_args(Utf8proc
  REQUIRED_VARS Utf8proc_LIBRARY Utf8proc_INCLUDE_DIR
  VERSION_VAR PC_Utf8proc_VERSION)

if(Utf8proc_FOUND AND NOT TARGET utf8proc::utf8proc)
  add_library(utf8proc::utf8proc UNKNOWN IMPORTED)
  set_target_properties(utf8proc::utf8proc PROPERTIES
    IMPORTED_LOCATION "${Utf8proc_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Utf8proc_INCLUDE_DIR}")
  if(_utf8proc_static)
    set_target_properties(utf8proc::utf8proc PROPERTIES INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
  endif()
endif()
unset(_utf8proc_static)
mark_as_advanced(Utf8proc_INCLUDE_DIR Utf8proc_LIBRARY Utf8proc_STATIC_LIBRARY)
