#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Usage: scripts/install-deps.sh [--cross]
#   --cross also installs the aarch64 cross compiler and qemu-user and builds the arm64 sysroot folder
#   (scripts/make-aarch64-sysroot.sh); no arm64 package is installed on this machine, so the host's
#   own libraries stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

pkgs=(
  build-essential cmake ninja-build ccache pkg-config
  libpugixml-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libwebp-dev zlib1g-dev libtiff-dev libjpeg-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsimde-dev libxml2-utils libxml2-dev libaravis-dev libusb-1.0-0-dev
  locales
)

stamp=/var/tmp/qv9-virtcam-deps.stamp
want="${pkgs[*]}"
if ! { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && dpkg -s "${pkgs[@]}" >/dev/null 2>&1; }; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${pkgs[@]}"
  echo "$want" > "$stamp" 2>/dev/null || true
fi

# A decimal-comma locale, so tests can show that number texts do not follow the host's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

if [ "${1:-}" = "--cross" ]; then
  cross_pkgs=(g++-aarch64-linux-gnu qemu-user)
  cross_stamp=/var/tmp/qv9-virtcam-deps-cross.stamp
  cross_want="${cross_pkgs[*]}"
  if ! { [ -f "$cross_stamp" ] && [ "$(cat "$cross_stamp")" = "$cross_want" ] \
         && dpkg --print-foreign-architectures | grep -qx arm64 \
         && dpkg -s "${cross_pkgs[@]}" >/dev/null 2>&1; }; then
    # arm64 is added only so apt knows the arm64 package lists; the libraries go into the sysroot.
    $SUDO dpkg --add-architecture arm64
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${cross_pkgs[@]}"
    echo "$cross_want" > "$cross_stamp" 2>/dev/null || true
  fi
  $SUDO "$root/scripts/make-aarch64-sysroot.sh" "${QV9_AARCH64_SYSROOT:-/var/tmp/qv9-aarch64-sysroot}"
fi
