#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test.
# Safe to run again: apt skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6opengl6-dev
  qt6-svg-dev qt6-declarative-dev qt6-declarative-private-dev
  qt6-webengine-dev qt6-webengine-dev-tools qt6-multimedia-dev
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtwebengine
  qml6-module-qtqml-workerscript qml6-module-qtquick-controls qml6-module-qtquick-templates
  qcoro-qt6-dev
  libmpv-dev ffmpeg libavformat-dev
  libasound2-dev libicu-dev nlohmann-json3-dev libzip-dev libgif-dev libmicrohttpd-dev
  # Tests only: the HTTP servers that play the update service and a web page (cpp-httplib, Qt).
  libcpp-httplib-dev qt6-httpserver-dev
  libfontconfig-dev
  libgtest-dev libgmock-dev
  xvfb xauth libgl1-mesa-dri libegl1 libglx-mesa0 mesa-utils dbus
  xdotool libx11-dev clang-format imagemagick x11-utils
  # The end-to-end run of a stalled network share: a small FUSE file system that stops answering.
  libfuse3-dev fuse3
  # Fonts for every language of the interface: DejaVu for Latin, Greek, Cyrillic, Hebrew and
  # Arabic; the Noto UI fonts for the Indic scripts, Thai and the Urdu and Pashto letters; Noto
  # CJK for Japanese, Chinese and Korean (and the circled letters of the status marks).
  fonts-dejavu-core fonts-noto-ui-core fonts-noto-cjk
  # Qt's own texts (file pickers, a text field's menu) in the interface's language.
  qt6-translations-l10n
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
