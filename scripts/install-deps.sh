#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Veldmark needs.
# Idempotent: asks apt only for what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libssl-dev libcurl4-openssl-dev
    clang libclang-rt-14-dev clang-format
    libjpeg62-turbo-dev libpng-dev libtiff-dev libtiff-tools
    libopenexr-dev libimath-dev
    libxml2-utils universal-ctags
    libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg
    libproj-dev proj-data proj-bin libgeotiff-dev gdal-bin
    python3 python3-numpy python3-pil python3-networkx python3-scipy python3-opencv
    libimage-exiftool-perl
    assimp-utils libassimp-dev
    qt6-base-dev libqt6opengl6-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 mesa-utils
    libxcb1-dev glslang-tools xvfb xauth fonts-dejavu-core
    libsecret-1-dev libsecret-1-0 dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
