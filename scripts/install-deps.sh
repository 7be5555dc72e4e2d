#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Usage: scripts/install-deps.sh [--cross]   (--cross adds the aarch64 toolchain, arm64 libraries and qemu)
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

pkgs=(
  build-essential cmake ninja-build ccache pkg-config
  libpugixml-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsimde-dev libxml2-utils libxml2-dev libaravis-dev libusb-1.0-0-dev
)

stamp=/var/tmp/qv9-virtcam-deps.stamp
want="${pkgs[*]} ${1:-}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && dpkg -s "${pkgs[@]}" >/dev/null 2>&1; then
  exit 0
fi

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${pkgs[@]}"

if [ "${1:-}" = "--cross" ]; then
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends \
    g++-aarch64-linux-gnu qemu-user \
    libpugixml-dev:arm64 libspdlog-dev:arm64 libfmt-dev:arm64 \
    libopencv-core-dev:arm64 libopencv-imgproc-dev:arm64 libopencv-imgcodecs-dev:arm64 \
    libgtest-dev:arm64 libbenchmark-dev:arm64 libxml2-dev:arm64
fi
echo "$want" > "$stamp" 2>/dev/null || true
