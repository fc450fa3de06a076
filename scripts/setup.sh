#!/usr/bin/env bash
# Installs what Mailwright needs to build, run and test on Debian 12.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev qt6-translations-l10n libxcb1-dev
  libreoffice-calc libreoffice-dev
  libfreexl-dev zlib1g-dev
  fonts-liberation fonts-dejavu-core
  xvfb xauth openbox poppler-utils x11-utils xdotool
  librsvg2-bin desktop-file-utils appstream dpkg-dev file
  dosfstools fusefat
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
