# Installation as a desktop application, and the Debian package.
#
#   cmake --install BUILD --prefix /usr/local     installs the tree below
#   (cd BUILD && cpack -G DEB)                    builds halcyra_VERSION_ARCH.deb
#
# The 16, 32, 48 and 64 px icons are rendered from the scalable one and kept
# in the tree, so a build needs no SVG renderer; after editing
# data/icons/halcyra.svg run, for each size N of HALCYRA_ICON_SIZES,
#   rsvg-convert -w N -h N data/icons/halcyra.svg -o data/icons/halcyra-N.png
# (cmake/Resources.cmake builds the same PNGs into the binary.)

include(GNUInstallDirs)

set(HALCYRA_HOMEPAGE "https://halcyra.example/" CACHE STRING
    "Project home page, named in the AppStream metadata and the Debian package")
set(HALCYRA_SCREENSHOT_URL "${HALCYRA_HOMEPAGE}docs/screenshot.png" CACHE STRING
    "Web address of the README's screenshot (AppStream accepts only http and https)")
set(HALCYRA_CONTACT "developers@halcyra.example" CACHE STRING
    "Mail address of the project, used as the package maintainer")
# Date of the release named by the project's VERSION; change both together.
set(HALCYRA_RELEASE_DATE "2026-12-22")

set(_halcyra_data ${CMAKE_CURRENT_SOURCE_DIR}/data)
configure_file(${_halcyra_data}/halcyra.1.in ${CMAKE_CURRENT_BINARY_DIR}/data/halcyra.1 @ONLY)
configure_file(${_halcyra_data}/halcyra.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/data/halcyra.metainfo.xml @ONLY)

install(TARGETS halcyra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_halcyra_data}/halcyra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_halcyra_data}/icons/halcyra.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${HALCYRA_ICON_SIZES})
  install(FILES ${_halcyra_data}/icons/halcyra-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME halcyra.png)
endforeach()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/data/halcyra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# AppStream wants the metadata file named after the component id.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/data/halcyra.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME org.halcyra.Halcyra.metainfo.xml)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  # Debian keeps the licence of a package as share/doc/NAME/copyright.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halcyra)
set(CPACK_PACKAGE_VENDOR "The Halcyra developers")
set(CPACK_PACKAGE_CONTACT "The Halcyra developers <${HALCYRA_CONTACT}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${HALCYRA_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the desktop a colour that drifts through the day")
set(CPACK_PACKAGE_DESCRIPTION
"Halcyra keeps the desktop background a solid colour that follows the time
of day. You choose two, three or four key colours, for midnight, sunrise,
noon and sunset, and Halcyra blends between them along the day, putting the
colour back at once when anything else changes the background. A small
window edits the key colours with red, green and blue sliders and previews
the whole day. It speaks English, French and Dutch, and drives GNOME-family
desktops through GSettings and other X11 window managers through the root
window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Halcyra developers <${HALCYRA_CONTACT}>")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; the font is found at run
# time through fontconfig, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
include(CPack)
