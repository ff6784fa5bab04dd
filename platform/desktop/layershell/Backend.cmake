# The layer-shell back end (sway, the wlroots family), and with it the Wayland
# presenter (platform/display/wayland/): libwayland, the protocols' files and
# wayland-scanner, which writes their client bindings.
halcyra_backend_option(HALCYRA_WAYLAND)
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
halcyra_backend(HALCYRA_WAYLAND layer-shell "${_halcyra_wayland}" "${_halcyra_wayland_MISSING}" layershell
  "/platform/display/wayland/" "/tests/desktop/contract_test\\.cpp$" "/tests/desktop/sway_test\\.cpp$" "/tests/desktop/wayland_[a-z0-9_]*\\.cpp$"
  "/tests/e2e/wayland_[a-z0-9_]*\\.cpp$" "/bench/sway_bench\\.cpp$" "/bench/wayland_[a-z0-9_]*\\.cpp$")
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
  # Frames for the presenter's windows where the compositor draws none
  # (GNOME Shell, weston): libdecor (libdecor-0-dev, and at run time its
  # plugin libdecor-0-plugin-1-cairo), when it is there.
  pkg_check_modules(HALCYRA_PC_libdecor QUIET IMPORTED_TARGET libdecor-0)
  if(HALCYRA_PC_libdecor_FOUND)
    target_compile_definitions(halcyra_platform PRIVATE HALCYRA_HAVE_LIBDECOR)
    target_link_libraries(halcyra_platform PRIVATE PkgConfig::HALCYRA_PC_libdecor)
    message(STATUS "The Wayland presenter's frames: libdecor where the compositor draws none")
  else()
    message(STATUS "The Wayland presenter's frames: the compositor's only (libdecor-0 not found)")
  endif()
endif()
