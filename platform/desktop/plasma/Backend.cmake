# The Plasma back end: plasmashell over GIO's D-Bus.
halcyra_backend_option(HALCYRA_PLASMA)
halcyra_backend(HALCYRA_PLASMA plasma "${_halcyra_gio}" "${_halcyra_gio_MISSING}" plasma
  "/tests/platform/plasma_desktop_test\\.cpp$" "/tests/desktop/contract_test\\.cpp$" "/tests/desktop/plasma_[a-z0-9_]*_test\\.cpp$"
  "/bench/plasma_bench\\.cpp$")
