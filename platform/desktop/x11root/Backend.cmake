# The X root back end: Xlib, and XDamage for reads that cost nothing at rest.
# The end-to-end tests that watch the program colour a plain X server's root
# go with it too.
halcyra_backend_option(HALCYRA_X11ROOT)
set(_halcyra_xdamage FALSE)
if(NOT _halcyra_mode_HALCYRA_X11ROOT STREQUAL "OFF")
  halcyra_find_modules(_halcyra_xdamage xdamage)
endif()
halcyra_backend(HALCYRA_X11ROOT x11root "${_halcyra_xdamage}" "${_halcyra_xdamage_MISSING}" x11root
  "/tests/e2e/desktop_x11root(_loss)?\\.cpp$" "/tests/desktop/contract_test\\.cpp$" "/tests/desktop/covered_root_test\\.cpp$" "/bench/desktop_bench\\.cpp$"
  "/tests/e2e/(daycolor_e2e|hidpi|window|x_server_trouble)_test\\.cpp$")
if("x11root" IN_LIST HALCYRA_BACKENDS_BUILT)
  target_link_libraries(halcyra_platform PRIVATE PkgConfig::HALCYRA_PC_xdamage)
endif()
