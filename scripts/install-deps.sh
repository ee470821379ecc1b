#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Tarnwell need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev
  libexiv2-dev libheif-dev libsecret-1-dev libsystemd-dev
  libimage-exiftool-perl
  libgtest-dev libgmock-dev libcpp-httplib-dev
  ffmpeg libheif-examples curl openssl
  dbus dbus-x11 gnome-keyring libsecret-tools
  locales
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
  qt6-qpa-plugins libqt6svg6 libgl-dev libvulkan-dev
  qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qttest
  bootstrap-icons fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth x11-apps x11-utils imagemagick
  trayer xdotool xdg-utils desktop-file-utils libglib2.0-bin
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The logger's and the album sorting's tests run under Turkish and German locales.
need_locales=()
for l in tr_TR.UTF-8 de_DE.UTF-8 en_US.UTF-8; do
  locale -a 2>/dev/null | grep -qi "^${l%.UTF-8}.utf8$" || need_locales+=("$l")
done
if [ ${#need_locales[@]} -gt 0 ]; then
  for l in "${need_locales[@]}"; do
    as_root sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${l} UTF-8" /etc/locale.gen || echo "${l} UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  done
  as_root locale-gen >/dev/null
fi
