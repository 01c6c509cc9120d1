#!/usr/bin/env bash
# Installs what building and testing Kelvane needs on Debian (run as root), skipping the
# package step when everything is already there.
set -euo pipefail
# The window's tests run under Xvfb with a window manager (openbox), click with xdotool,
# wait for the manager with xprop (x11-utils) and take screenshots through Xlib; the
# packaging tests build a .deb (dpkg-dev works out its dependencies) and validate the
# desktop and metainfo files and run lintian over the package. Archives are compressed with liblz4 (frames) and zlib;
# textures are block-compressed with libsquish.
packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev liblz4-dev zlib1g-dev
          libsquish-dev
          libwxgtk3.2-dev xvfb xauth clang libclang-rt-14-dev
          openbox xdotool x11-utils libx11-dev dpkg-dev file desktop-file-utils appstream lintian)
# The format check of scripts/test.sh (.clang-format) and the checks of .clang-tidy.
packages+=(clang-format clang-tidy)
bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
