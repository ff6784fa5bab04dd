# Debian packages Halcyra needs; sourced by scripts/run and scripts/test.

HALCYRA_BUILD_PACKAGES="build-essential cmake ninja-build pkg-config libx11-dev libxext-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core libglib2.0-dev gsettings-desktop-schemas libpng-dev
  libxkbcommon-dev libxdamage-dev libxrandr-dev libwayland-dev wayland-protocols libwayland-bin libdecor-0-dev"
HALCYRA_RUN_PACKAGES="xvfb x11-apps imagemagick libdecor-0-plugin-1-cairo"
HALCYRA_TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev xvfb openbox faketime
  dbus dbus-x11 dconf-cli dconf-gsettings-backend x11-xserver-utils x11-utils hsetroot imagemagick xdotool
  libglib2.0-bin cinnamon-desktop-data mate-desktop-common
  clang libclang-rt-14-dev clang-format-14 desktop-file-utils appstream man-db dpkg-dev librsvg2-bin lintian rpm rpmlint"

# The real desktops the tests of label "desktop" run against (KDE Plasma alone
# is about 820 MB): installed by the whole scripts/test, not by --quick.
HALCYRA_DESKTOP_PACKAGES="xfdesktop4 xfconf xfce4-panel plasma-workspace plasma-desktop qdbus-qt5 kwin-wayland qtwayland5
  sway grim xwayland wayland-utils pcmanfm-qt
  gnome-shell dconf-service libgl1-mesa-dri cinnamon cinnamon-session cinnamon-settings-daemon caja budgie-desktop weston"

# install_packages PKG...: installs the ones that are missing (apt-get update first).
install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
