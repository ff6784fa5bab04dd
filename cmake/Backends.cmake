# The desktop back ends this build has (platform/desktop/*/).
#
# Each back end that needs a library of its own is an option set to ON, OFF
# or AUTO (the default): AUTO builds it when its libraries are found, ON
# stops the configuration when one is missing, OFF leaves it out.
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
# A back end left out keeps its name in the chooser's table
# (platform/desktop/Desktop.cpp), which says it was not built when the session
# asks for it; each built one gets the compile definition HALCYRA_HAVE_<NAME>
# (HALCYRA_HAVE_XFCE for HALCYRA_XFCE, ...).
#
# Included by CMakeLists.txt once halcyra_platform exists: the sources of the
# back ends left out are taken out of it, and the built ones add their
# definitions, libraries and generated code. halcyra_drop_left_out(LIST)
# takes their tests and benchmarks out of a list of sources.

set(HALCYRA_BACKEND_OPTIONS HALCYRA_GSETTINGS HALCYRA_XFCE HALCYRA_PLASMA HALCYRA_WAYLAND HALCYRA_X11ROOT)
foreach(option ${HALCYRA_BACKEND_OPTIONS})
  set(${option} AUTO CACHE STRING "Build this desktop back end: ON, OFF or AUTO (when its libraries are found)")
  set_property(CACHE ${option} PROPERTY STRINGS ON OFF AUTO)
  string(TOUPPER "${${option}}" mode)
  if(mode MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(mode ON)
  elseif(mode MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(mode OFF)
  elseif(NOT mode STREQUAL "AUTO")
    message(FATAL_ERROR "${option} is ${${option}}; it takes ON, OFF or AUTO")
  endif()
  set(_halcyra_mode_${option} ${mode})
endforeach()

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

set(_halcyra_xfce FALSE)
if(NOT _halcyra_mode_HALCYRA_XFCE STREQUAL "OFF")
  halcyra_find_modules(_halcyra_xfce gio-2.0 xrandr)
endif()

set(_halcyra_wayland FALSE)
if(NOT _halcyra_mode_HALCYRA_WAYLAND STREQUAL "OFF")
  halcyra_find_modules(_halcyra_wayland wayland-client wayland-cursor wayland-protocols wayland-scanner)
  if(_halcyra_wayland)
    pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
    pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
    if(NOT WAYLAND_PROTOCOLS_DIR OR NOT EXISTS "${WAYLAND_SCANNER}")
      set(_halcyra_wayland FALSE)
      set(_halcyra_wayland_MISSING "wayland-protocols' files and the wayland-scanner program")
    endif()
  endif()
endif()

set(_halcyra_xdamage FALSE)
if(NOT _halcyra_mode_HALCYRA_X11ROOT STREQUAL "OFF")
  halcyra_find_modules(_halcyra_xdamage xdamage)
endif()

halcyra_backend(HALCYRA_GSETTINGS gsettings "${_halcyra_gio}" "${_halcyra_gio_MISSING}" gsettings
  "/tests/e2e/desktop_gsettings\\.cpp$" "/bench/desktop_bench\\.cpp$")
halcyra_backend(HALCYRA_XFCE xfconf "${_halcyra_xfce}" "${_halcyra_xfce_MISSING}" xfce
  "/tests/desktop/xfce_test\\.cpp$" "/bench/xfconf_bench\\.cpp$")
halcyra_backend(HALCYRA_PLASMA plasma "${_halcyra_gio}" "${_halcyra_gio_MISSING}" plasma
  "/tests/platform/plasma_desktop_test\\.cpp$" "/tests/desktop/plasma_[a-z0-9_]*_test\\.cpp$"
  "/bench/plasma_bench\\.cpp$")
halcyra_backend(HALCYRA_WAYLAND layer-shell "${_halcyra_wayland}" "${_halcyra_wayland_MISSING}" layershell
  "/platform/display/wayland/" "/tests/desktop/sway_test\\.cpp$" "/tests/desktop/wayland_[a-z0-9_]*\\.cpp$"
  "/tests/e2e/wayland_[a-z0-9_]*\\.cpp$" "/bench/sway_bench\\.cpp$" "/bench/wayland_[a-z0-9_]*\\.cpp$")
# The end-to-end tests that watch the program colour a plain X server's root
# go with x11root too.
halcyra_backend(HALCYRA_X11ROOT x11root "${_halcyra_xdamage}" "${_halcyra_xdamage_MISSING}" x11root
  "/tests/e2e/desktop_x11root\\.cpp$" "/tests/desktop/covered_root_test\\.cpp$" "/bench/desktop_bench\\.cpp$"
  "/tests/e2e/(daycolor_e2e|hidpi|window|x_server_trouble)_test\\.cpp$")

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
if("xfconf" IN_LIST HALCYRA_BACKENDS_BUILT)
  target_link_libraries(halcyra_platform PRIVATE PkgConfig::HALCYRA_PC_xrandr)
endif()
if("x11root" IN_LIST HALCYRA_BACKENDS_BUILT)
  target_link_libraries(halcyra_platform PRIVATE PkgConfig::HALCYRA_PC_xdamage)
endif()

if("layer-shell" IN_LIST HALCYRA_BACKENDS_BUILT)
  # Client bindings of the Wayland protocols the layer-shell desktop speaks,
  # generated into the build directory: NAME-client-protocol.h and
  # NAME-protocol.c.
  set(WAYLAND_GENERATED_DIR ${CMAKE_BINARY_DIR}/wayland)
  set(WAYLAND_GENERATED_SOURCES)
  function(halcyra_wayland_protocol xml name)
    set(header ${WAYLAND_GENERATED_DIR}/${name}-client-protocol.h)
    set(code ${WAYLAND_GENERATED_DIR}/${name}-protocol.c)
    add_custom_command(OUTPUT ${header} ${code}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${WAYLAND_GENERATED_DIR}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
      DEPENDS ${xml} VERBATIM)
    set(WAYLAND_GENERATED_SOURCES ${WAYLAND_GENERATED_SOURCES} ${header} ${code} PARENT_SCOPE)
  endfunction()
  halcyra_wayland_protocol(${CMAKE_SOURCE_DIR}/platform/wayland/protocols/wlr-layer-shell-unstable-v1.xml
    wlr-layer-shell-unstable-v1)
  halcyra_wayland_protocol(${WAYLAND_PROTOCOLS_DIR}/stable/viewporter/viewporter.xml viewporter)
  # The layer shell's get_popup names xdg_popup_interface; the presenter's
  # windows are xdg-shell's, with decorations and activation.
  halcyra_wayland_protocol(${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml xdg-shell)
  halcyra_wayland_protocol(${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-decoration/xdg-decoration-unstable-v1.xml
    xdg-decoration-unstable-v1)
  halcyra_wayland_protocol(${WAYLAND_PROTOCOLS_DIR}/staging/xdg-activation/xdg-activation-v1.xml xdg-activation-v1)
  target_sources(halcyra_platform PRIVATE ${WAYLAND_GENERATED_SOURCES})
  target_include_directories(halcyra_platform PRIVATE ${WAYLAND_GENERATED_DIR})
  target_link_libraries(halcyra_platform PRIVATE PkgConfig::HALCYRA_PC_wayland_client
    PkgConfig::HALCYRA_PC_wayland_cursor)
endif()
