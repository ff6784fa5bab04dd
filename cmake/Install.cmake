# Installation as a desktop application, and the Debian and RPM packages.
#
#   cmake --install BUILD --prefix /usr/local     installs the tree below
#   (cd BUILD && cpack -G DEB)                    builds halcyra_VERSION_ARCH.deb
#   (cd BUILD && cpack -G RPM)                    builds halcyra-VERSION-1.ARCH.rpm
#
# The 16, 32, 48 and 64 px icons are rendered from the scalable one and kept
# in the tree, so a build needs no SVG renderer; after editing
# data/icons/halcyra.svg run, for each size N of HALCYRA_ICON_SIZES,
#   rsvg-convert -w N -h N data/icons/halcyra.svg -o data/icons/halcyra-N.png
# (cmake/Resources.cmake builds the same PNGs into the binary.)

include(GNUInstallDirs)

# Web addresses are named only when they are given: a package or metadata
# file that names none beats one that names a place that does not exist.
set(HALCYRA_HOMEPAGE "" CACHE STRING
    "Project home page (ending in /), named in the AppStream metadata and the packages; none when empty")
set(HALCYRA_SCREENSHOT_URL "" CACHE STRING
    "Web address of the README's screenshot (AppStream accepts only http and https); when empty, docs/screenshot.png under HALCYRA_HOMEPAGE if that is given, else none")
set(_halcyra_screenshot "${HALCYRA_SCREENSHOT_URL}")
if(NOT _halcyra_screenshot AND HALCYRA_HOMEPAGE)
  set(_halcyra_screenshot "${HALCYRA_HOMEPAGE}docs/screenshot.png")
endif()
# The AppStream lines that name them, each left out when it has no address.
set(HALCYRA_METAINFO_HOMEPAGE "")
if(HALCYRA_HOMEPAGE)
  set(HALCYRA_METAINFO_HOMEPAGE "\n  <url type=\"homepage\">${HALCYRA_HOMEPAGE}</url>")
endif()
set(HALCYRA_METAINFO_SCREENSHOTS "")
if(_halcyra_screenshot)
  set(HALCYRA_METAINFO_SCREENSHOTS "
  <screenshots>
    <screenshot type=\"default\">
      <caption>The Halcyra window: key colour sliders, the preview of the day and the desktop miniature</caption>
      <image type=\"source\">${_halcyra_screenshot}</image>
    </screenshot>
  </screenshots>")
endif()
# HALCYRA_CONTACT, the project's mail address, is set in CMakeLists.txt.
set(_halcyra_data ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(_halcyra_out ${CMAKE_CURRENT_BINARY_DIR}/data)

# The release history, newest first, in Debian's changelog format. The .deb
# carries it as it is, the RPM gets it as its %changelog, and its newest
# entry gives the release date that the manual page and the AppStream
# metadata show. Its newest entry must be the project's VERSION.
include(cmake/Changelog.cmake)
halcyra_read_changelog(${_halcyra_data}/changelog ${_halcyra_out}/rpm-changelog
                       _halcyra_changelog_version HALCYRA_RELEASE_DATE)
if(NOT _halcyra_changelog_version STREQUAL PROJECT_VERSION)
  message(WARNING "data/changelog begins with version ${_halcyra_changelog_version}, "
                  "not the project's ${PROJECT_VERSION}: add an entry for the release")
endif()

configure_file(${_halcyra_data}/halcyra.1.in ${_halcyra_out}/halcyra.1 @ONLY)
configure_file(${_halcyra_data}/halcyra.metainfo.xml.in ${_halcyra_out}/halcyra.metainfo.xml @ONLY)

# Debian's machine-readable copyright file, made from LICENSE: its notice
# becomes the Copyright field and its text the licence paragraph.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE _halcyra_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _halcyra_notice "${_halcyra_license}")
set(_halcyra_notice "${CMAKE_MATCH_1}")
string(FIND "${_halcyra_license}" "Permission is hereby granted" _halcyra_at)
if(NOT _halcyra_notice OR _halcyra_at LESS 0)
  message(FATAL_ERROR "LICENSE is not the MIT licence text this build knows how to describe")
endif()
string(SUBSTRING "${_halcyra_license}" ${_halcyra_at} -1 _halcyra_license)
string(STRIP "${_halcyra_license}" _halcyra_license)
string(REPLACE "\n\n" "\n.\n" _halcyra_license "${_halcyra_license}")
string(REPLACE "\n" "\n " _halcyra_license " ${_halcyra_license}")
set(_halcyra_source "")
if(HALCYRA_HOMEPAGE)
  set(_halcyra_source "\nSource: ${HALCYRA_HOMEPAGE}")
endif()
file(CONFIGURE OUTPUT ${_halcyra_out}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Halcyra
Upstream-Contact: The Halcyra developers <@HALCYRA_CONTACT@>@_halcyra_source@

Files: *
Copyright: @_halcyra_notice@
License: Expat

License: Expat
@_halcyra_license@
")

# The manual page and the changelog are installed compressed, as both
# distributions' tools expect; -n leaves out the name and time stamp.
find_program(HALCYRA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_halcyra_out}/halcyra.1.gz ${_halcyra_out}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${_halcyra_data}/changelog ${_halcyra_out}/changelog
  COMMAND ${HALCYRA_GZIP} -9 -n -k -f ${_halcyra_out}/halcyra.1 ${_halcyra_out}/changelog
  DEPENDS ${_halcyra_out}/halcyra.1 ${_halcyra_data}/changelog
  COMMENT "Compressing the manual page and the changelog" VERBATIM)
add_custom_target(halcyra_docs ALL DEPENDS ${_halcyra_out}/halcyra.1.gz ${_halcyra_out}/changelog.gz)

install(TARGETS halcyra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_halcyra_data}/halcyra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_halcyra_data}/icons/halcyra.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${HALCYRA_ICON_SIZES})
  install(FILES ${_halcyra_data}/icons/halcyra-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME halcyra.png)
endforeach()
install(FILES ${_halcyra_out}/halcyra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The systemd user unit, the other way to start at login beside the autostart
# entry that --autostart writes. It names the program where this install
# puts it, so it is made when the install runs, under the prefix given then.
install(CODE "
  file(READ \"${_halcyra_data}/halcyra.service.in\" _unit)
  string(REPLACE \"@BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" _unit \"\${_unit}\")
  file(WRITE \"${_halcyra_out}/halcyra.service\" \"\${_unit}\")
")
install(FILES ${_halcyra_out}/halcyra.service DESTINATION lib/systemd/user)
# The D-Bus interface of a running Halcyra.
install(FILES ${_halcyra_data}/org.halcyra.Halcyra1.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
# AppStream wants the metadata file named after the component id.
install(FILES ${_halcyra_out}/halcyra.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME org.halcyra.Halcyra.metainfo.xml)
# Debian keeps the licence of a package as share/doc/NAME/copyright, and the
# changelog of a package that is its own upstream as changelog.gz beside it.
install(FILES ${_halcyra_out}/copyright ${_halcyra_out}/changelog.gz ${CMAKE_CURRENT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The packages. Both descriptions are this text; its lines stay within the
# 79 columns that rpmlint allows (lintian allows 80).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halcyra)
set(CPACK_PACKAGE_VENDOR "The Halcyra developers")
set(CPACK_PACKAGE_CONTACT "The Halcyra developers <${HALCYRA_CONTACT}>")
if(HALCYRA_HOMEPAGE)
  set(CPACK_PACKAGE_HOMEPAGE_URL "${HALCYRA_HOMEPAGE}")
  endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the desktop a colour that drifts through the day")
set(CPACK_PACKAGE_DESCRIPTION
"Halcyra keeps the desktop background a solid colour that follows the time
of day. You choose two, three or four key colours, for midnight, sunrise,
noon and sunset, and Halcyra blends between them along the day, putting the
colour back at once when anything else changes the background. A small
window edits the key colours with red, green and blue sliders and previews
the whole day. It speaks English, French and Dutch, and can start hidden at
login to hold the colour all day.

It drives GNOME, Ubuntu, Budgie, Cinnamon and MATE through GSettings, Xfce
through xfconf, and KDE Plasma on X11 and on Wayland through plasmashell. On
sway and the other wlroots compositors it shows the colour on a surface of
its own on the background layer, and under any other X11 window manager it
paints the root window.")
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
# libdecor loads its plugin at run time: the title bar of the window on a
# Wayland compositor that draws none.
if(HALCYRA_PC_libdecor_FOUND)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdecor-0-plugin-1-cairo")
endif()

# The RPM, for Fedora and openSUSE. Library dependencies come from rpmbuild;
# the fonts are named as both distributions' font packages provide them.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# Installed anywhere but /usr its menu entry, icons and metadata are not found.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_SUMMARY "Keep the desktop a colour that drifts through the day")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_LICENSE "MIT")
set(CPACK_RPM_PACKAGE_REQUIRES "font(dejavusans), font(dejavusansmono)")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager The Halcyra developers <${HALCYRA_CONTACT}>")
set(CPACK_RPM_CHANGELOG_FILE ${_halcyra_out}/rpm-changelog)
set(CPACK_RPM_USER_FILELIST
  "%license ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/copyright"
  "%doc ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/README.md"
  "%doc ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/changelog.gz")
# The directories the package installs into belong to the system (the
# filesystem, hicolor-icon-theme and man packages), not to Halcyra.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/metainfo
  ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR} ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1
  ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor
  ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  ${CPACK_PACKAGING_INSTALL_PREFIX}/lib/systemd ${CPACK_PACKAGING_INSTALL_PREFIX}/lib/systemd/user
  ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1 ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
foreach(size ${HALCYRA_ICON_SIZES})
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
include(CPack)
