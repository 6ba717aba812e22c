#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the demo need, then
# builds Bullet with its thread support into build/bullet (scripts/setup-bullet.sh; once).
# Packages already installed are left alone; apt-get runs only when something is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # apt-get source of Bullet (scripts/setup-bullet.sh): dpkg-source, signature check
  dpkg-dev gpgv debian-archive-keyring
  # libraries linked into the program
  libsdl2-dev libepoxy-dev libsndfile1-dev libkissfft-dev libbullet-dev
  libtinygltf-dev nlohmann-json3-dev libstb-dev libspng-dev libturbojpeg0-dev
  # build-time asset generators only
  libmp3lame-dev fonts-dejavu-core fonts-league-spartan
  # tests and benchmarks; clang with its sanitizer and libFuzzer runtimes (scripts/fuzz.sh)
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils libgl1-mesa-dri
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  else
    sudo=(sudo)
  fi
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Runs as the calling user: its apt configuration and build tree are private.
bash "$root/scripts/setup-bullet.sh" "$root/build"
