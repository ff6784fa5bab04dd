# The desktop back ends this build has (platform/desktop/*/).
#
# Each back end that needs a library of its own has an option set to ON, OFF
# or AUTO: AUTO builds it when its libraries are found, ON stops the
# configuration when one is missing, OFF leaves it out. An option not given
# takes HALCYRA_BACKEND_DEFAULT (AUTO; the presets make it ON, so that a
# missing library stops CI's configuration).
#
#   option              back end     drives                      needs (pkg-config; Debian package)
#   HALCYRA_GSETTINGS   gsettings    GNOME, Cinnamon, MATE       gio-2.0 (libglib2.0-dev)
#   HALCYRA_XFCE        xfconf       XFCE                        gio-2.0 (libglib2.0-dev), xrandr (libxrandr-dev)
#   HALCYRA_PLASMA      plasma       KDE Plasma                  gio-2.0 (libglib2.0-dev)
#   HALCYRA_WAYLAND     layer-shell  sway, the wlroots family    wayland-client, wayland-cursor (libwayland-dev),
#                                                                wayland-protocols, wayland-scanner (libwayland-bin)
#
# HALCYRA_WAYLAND also builds the Wayland presenter (platform/display/wayland/,
# the windows on a compositor itself); without it the windows are on X11 only.
#   HALCYRA_X11ROOT     x11root      any other X11 desktop       xdamage (libxdamage-dev)
#
# memory (the colour kept in the program) needs nothing and is always there.
#
# Each back end's recipe is its folder's Backend.cmake: its option
# (halcyra_backend_option), the search for its libraries, one
# halcyra_backend() call, and what a built one adds to halcyra_platform. The
# recipes are read in name order; the order back ends are tried in is the
# chooser's table's (platform/desktop/Desktop.cpp), whose rows live in each
# folder's Entry.h. A back end left out keeps its name in the table, which
# says it was not built when the session asks for it; each built one gets the
# compile definition HALCYRA_HAVE_<NAME> (HALCYRA_HAVE_XFCE for HALCYRA_XFCE).
#
# Included by CMakeLists.txt once halcyra_platform exists: the sources of the
# back ends left out are taken out of it. halcyra_drop_left_out(LIST) takes
# their tests and benchmarks out of a list of sources.

set(HALCYRA_BACKEND_DEFAULT AUTO CACHE STRING
    "The option of every desktop back end not given one: ON, OFF or AUTO")
set_property(CACHE HALCYRA_BACKEND_DEFAULT PROPERTY STRINGS ON OFF AUTO)

# halcyra_backend_option(OPTION): the back end's option, as _halcyra_mode_OPTION
# (ON, OFF or AUTO).
macro(halcyra_backend_option option)
  set(${option} ${HALCYRA_BACKEND_DEFAULT} CACHE STRING
      "Build this desktop back end: ON, OFF or AUTO (when its libraries are found)")
  set_property(CACHE ${option} PROPERTY STRINGS ON OFF AUTO)
  string(TOUPPER "${${option}}" _halcyra_option_mode)
  if(_halcyra_option_mode MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(_halcyra_option_mode ON)
  elseif(_halcyra_option_mode MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(_halcyra_option_mode OFF)
  elseif(NOT _halcyra_option_mode STREQUAL "AUTO")
    message(FATAL_ERROR "${option} is ${${option}}; it takes ON, OFF or AUTO")
  endif()
  set(_halcyra_mode_${option} ${_halcyra_option_mode})
endmacro()

set(HALCYRA_BACKENDS_BUILT)
set(HALCYRA_BACKENDS_LEFT_OUT)
set(_halcyra_backend_left_out_files)
set(_halcyra_options_built)

# halcyra_backend(OPTION NAME FOUND MISSING DIR TESTS...): builds back end
# NAME (its sources in platform/desktop/DIR) when FOUND is true and OPTION
# allows; MISSING names what is not there, for the messages.
function(halcyra_backend option name found missing dir)
  set(mode ${_halcyra_mode_${option}})
  if(mode STREQUAL "OFF")
    set(why "${option}=OFF")
  elseif(NOT found)
    if(mode STREQUAL "ON")
      message(FATAL_ERROR "${option}=ON, but the ${name} desktop back end needs ${missing} (not found)")
    endif()
    set(why "${missing} not found")
  else()
    set(HALCYRA_BACKENDS_BUILT ${HALCYRA_BACKENDS_BUILT} ${name} PARENT_SCOPE)
    set(_halcyra_options_built ${_halcyra_options_built} ${option} PARENT_SCOPE)
    return()
  endif()
  set(HALCYRA_BACKENDS_LEFT_OUT ${HALCYRA_BACKENDS_LEFT_OUT} "${name} (${why})" PARENT_SCOPE)
  set(_halcyra_backend_left_out_files ${_halcyra_backend_left_out_files} "/platform/desktop/${dir}/" ${ARGN}
      PARENT_SCOPE)
endfunction()

# Finds each pkg-config module of ARGN quietly; VAR is true when all are
# there, and VAR_MISSING names those that are not.
function(halcyra_find_modules var)
  set(missing)
  foreach(module ${ARGN})
    string(MAKE_C_IDENTIFIER "HALCYRA_PC_${module}" prefix)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    if(NOT ${prefix}_FOUND)
      list(APPEND missing ${module})
    endif()
  endforeach()
  if(missing)
    set(${var} FALSE PARENT_SCOPE)
    list(JOIN missing ", " text)
    set(${var}_MISSING "pkg-config module(s) ${text}" PARENT_SCOPE)
  else()
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# GIO is the platform's own (CMakeLists.txt), under the name PkgConfig::GIO;
# three back ends use it, and the tests of the desktops.
set(_halcyra_gio TRUE)
set(_halcyra_gio_MISSING "")

file(GLOB _halcyra_recipes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/desktop/*/Backend.cmake)
foreach(_halcyra_recipe ${_halcyra_recipes})
  include(${_halcyra_recipe})
endforeach()

set(_halcyra_text ${HALCYRA_BACKENDS_BUILT} memory)
list(JOIN _halcyra_text ", " _halcyra_text)
message(STATUS "Desktop back ends built: ${_halcyra_text}")
if(HALCYRA_BACKENDS_LEFT_OUT)
  list(JOIN HALCYRA_BACKENDS_LEFT_OUT ", " _halcyra_text)
  message(STATUS "Desktop back ends left out: ${_halcyra_text}")
endif()

# halcyra_drop_left_out(LIST): LIST (a variable of source paths) without the
# tests and benchmarks of the back ends left out.
function(halcyra_drop_left_out list)
  set(files ${${list}})
  foreach(pattern ${_halcyra_backend_left_out_files})
    if(NOT pattern MATCHES "^/platform/")
      list(FILTER files EXCLUDE REGEX "${pattern}")
    endif()
  endforeach()
  set(${list} ${files} PARENT_SCOPE)
endfunction()

# The platform: the left-out back ends' sources taken out, the built ones'
# definitions and libraries added.
get_target_property(_halcyra_sources halcyra_platform SOURCES)
foreach(pattern ${_halcyra_backend_left_out_files})
  if(pattern MATCHES "^/platform/")
    list(FILTER _halcyra_sources EXCLUDE REGEX "${pattern}")
  endif()
endforeach()
set_target_properties(halcyra_platform PROPERTIES SOURCES "${_halcyra_sources}")

# HALCYRA_XFCE built: HALCYRA_HAVE_XFCE, and so on.
foreach(option ${_halcyra_options_built})
  string(REGEX REPLACE "^HALCYRA_" "HALCYRA_HAVE_" definition "${option}")
  target_compile_definitions(halcyra_platform PRIVATE ${definition})
endforeach()
