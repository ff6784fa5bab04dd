# The GSettings back end (GNOME, Cinnamon, MATE, Budgie): GIO alone, which the
# platform has already.
halcyra_backend_option(HALCYRA_GSETTINGS)
halcyra_backend(HALCYRA_GSETTINGS gsettings "${_halcyra_gio}" "${_halcyra_gio_MISSING}" gsettings
  "/tests/e2e/desktop_gsettings\\.cpp$" "/tests/desktop/contract_test\\.cpp$" "/bench/desktop_bench\\.cpp$")
