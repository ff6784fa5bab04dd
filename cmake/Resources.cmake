# The program's resources, built into the binary: its launch flag (one
# instance per display) and its icon (the windows show it in _NET_WM_ICON,
# installed or not).
#
# The PNGs are rendered from data/icons/halcyra.svg and kept in the tree, so a
# build needs no SVG renderer; after editing the SVG run, for each size,
#   rsvg-convert -w N -h N data/icons/halcyra.svg -o data/icons/halcyra-N.png
set(HALCYRA_LAUNCH single)
set(HALCYRA_ICON_SIZES 16 32 48 64)

add_executable(halcyra_app_resources platform/tools/app_resources.cpp)
target_link_libraries(halcyra_app_resources PRIVATE PkgConfig::PNG)

set(_halcyra_icon_pngs "")
foreach(size ${HALCYRA_ICON_SIZES})
  list(APPEND _halcyra_icon_pngs ${CMAKE_CURRENT_SOURCE_DIR}/data/icons/halcyra-${size}.png)
endforeach()
set(_halcyra_resources ${CMAKE_CURRENT_BINARY_DIR}/generated/app_resources.cpp)
add_custom_command(
  OUTPUT ${_halcyra_resources}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND halcyra_app_resources ${_halcyra_resources} ${HALCYRA_LAUNCH} ${_halcyra_icon_pngs}
  DEPENDS halcyra_app_resources ${_halcyra_icon_pngs}
  COMMENT "Making the application's resources"
  VERBATIM)
target_sources(halcyra PRIVATE ${_halcyra_resources})
