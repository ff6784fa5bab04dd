# The XFCE back end: xfconfd over GIO's D-Bus, and XRandR for the monitors.
halcyra_backend_option(HALCYRA_XFCE)
set(_halcyra_xfce FALSE)
if(NOT _halcyra_mode_HALCYRA_XFCE STREQUAL "OFF")
  halcyra_find_modules(_halcyra_xfce gio-2.0 xrandr)
endif()
halcyra_backend(HALCYRA_XFCE xfconf "${_halcyra_xfce}" "${_halcyra_xfce_MISSING}" xfce
  "/tests/desktop/xfce_test\\.cpp$" "/tests/desktop/contract_test\\.cpp$" "/bench/xfconf_bench\\.cpp$")
if("xfconf" IN_LIST HALCYRA_BACKENDS_BUILT)
  target_link_libraries(halcyra_platform PRIVATE PkgConfig::HALCYRA_PC_xrandr)
endif()
