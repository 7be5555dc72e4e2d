#!/usr/bin/env bash
# Builds a folder of arm64 libraries and headers for the cross build, without installing any arm64
# package on this machine: apt resolves the dependency closure against an empty package database,
# downloads the .debs and each one is unpacked into the folder. The libc and libstdc++ headers and
# link files come from the aarch64 cross compiler, so the glibc development packages are left out.
#
# Usage: scripts/make-aarch64-sysroot.sh [sysroot-dir]
#   default dir: $QV9_AARCH64_SYSROOT or /var/tmp/qv9-aarch64-sysroot
# Needs `dpkg --add-architecture arm64` and `apt-get update` done (scripts/install-deps.sh --cross).
set -euo pipefail

sysroot=${1:-${QV9_AARCH64_SYSROOT:-/var/tmp/qv9-aarch64-sysroot}}

pkgs=(
  libpugixml-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libwebp-dev libtiff-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxml2-dev
)
# Provided by the cross toolchain (libc6-dev-arm64-cross and friends).
skip=(libc6-dev libc-dev-bin linux-libc-dev libcrypt-dev libnsl-dev libtirpc-dev rpcsvc-proto)

stamp="$sysroot/.qv9-sysroot"
want="v2 ${pkgs[*]} skip: ${skip[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "arm64 is not a dpkg architecture here: run scripts/install-deps.sh --cross first" >&2
  exit 1
fi

work=$(mktemp -d "${sysroot%/}.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/archives/partial" "$work/state" "$work/root"
: > "$work/state/status"

# An empty status file makes apt see a bare arm64 system; nothing of the host's dpkg state or
# package cache is read or written.
apt_opts=(
  -o Dir::State::status="$work/state/status"
  -o Dir::State::extended_states="$work/state/extended_states"
  -o Dir::Cache::archives="$work/archives"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o APT::Architecture=arm64 -o APT::Architectures::=arm64
  -o Debug::NoLocking=1
)
apt-get -q -y "${apt_opts[@]}" --no-install-recommends --download-only install "${pkgs[@]}"

: > "$work/alternatives"
shopt -s nullglob
debs=("$work"/archives/*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  echo "no packages downloaded" >&2
  exit 1
fi
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  arch=$(dpkg-deb -f "$deb" Architecture)
  if [ "$arch" != arm64 ] && [ "$arch" != all ]; then
    echo "unexpected architecture $arch in $deb" >&2
    exit 1
  fi
  if printf '%s\n' "${skip[@]}" | grep -qx "$name"; then
    continue
  fi
  dpkg-deb -x "$deb" "$work/root"
  # Library alternatives (libblas.so.3, liblapack.so.3) are made by maintainer scripts, which do not
  # run here: make their links directly.
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst 2>/dev/null \
    | sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' \
    | awk '$1 == "update-alternatives" && $2 == "--install" { print $3, $5 }' >> "$work/alternatives" || true
done

# Absolute symlinks would point into the host's tree: make them relative inside the sysroot.
root="$work/root"
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case "$target" in
    /*) ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$root$target")" "$link" ;;
  esac
done < <(find "$root" -type l -print0)

while read -r link target; do
  case "$link" in
    *.so|*.so.*)
      if [ -e "$root$target" ] && [ ! -e "$root$link" ]; then
        ln -s "$(realpath -m -s --relative-to="$(dirname "$root$link")" "$root$target")" "$root$link"
      fi ;;
  esac
done < "$work/alternatives"

# Library folders the loader searches (its multiarch ones, those of ld.so.conf.d and the plain
# /lib and /usr/lib, where a few libraries that are not multiarch-aware live); the toolchain file
# reads this list for the link and the emulator.
{
  cat "$root"/etc/ld.so.conf.d/*.conf 2>/dev/null | sed -e 's/#.*//' | awk 'NF { print $1 }'
  printf '%s\n' /lib/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu /lib /usr/lib
} | awk '!seen[$0]++' | while read -r d; do
  if [ -d "$root$d" ]; then echo "$d"; fi
done > "$root/.qv9-libdirs"

# Every library that a library of those folders needs must be found in them or the cross compiler's
# libc (plugins in subfolders, such as gconv's, find theirs by their own RUNPATH).
mapfile -t libdirs < <(sed "s|^|$root|" "$root/.qv9-libdirs")
libdirs+=(/usr/aarch64-linux-gnu/lib)
missing=0
while IFS= read -r -d '' so; do
  for need in $(readelf -d "$so" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    found=0
    for d in "${libdirs[@]}"; do
      if [ -e "$d/$need" ]; then found=1; break; fi
    done
    if [ $found = 0 ]; then
      echo "missing $need (needed by ${so#"$root"})" >&2
      missing=1
    fi
  done
done < <(find "${libdirs[@]::${#libdirs[@]}-1}" -maxdepth 1 -type f -name '*.so*' -print0)
if [ $missing = 1 ]; then
  echo "the arm64 sysroot is incomplete" >&2
  exit 1
fi

echo "$want" > "$root/.qv9-sysroot"
rm -rf "$sysroot"
mkdir -p "$(dirname "$sysroot")"
mv "$root" "$sysroot"
echo "arm64 sysroot ready: $sysroot (${#debs[@]} packages resolved)"
