#!/usr/bin/env bash
# Builds Bullet with its thread support (BULLET2_MULTITHREADING) from Debian's own source
# package, the same version as the installed libbullet-dev, into BUILD_DIR/bullet:
# static LinearMath, BulletCollision and BulletDynamics with their headers. CMake links that
# prefix when it is there and falls back to the packaged single-threaded library when not.
#
#   scripts/setup-bullet.sh [BUILD_DIR] [EXTRA_CXXFLAGS]
#       BUILD_DIR defaults to build/; EXTRA_CXXFLAGS (e.g. -fsanitize=thread) go into the
#       compile and make a prefix of their own (the sanitizer builds use that). CC and CXX,
#       when set, choose the compiler (the fuzzing build uses clang).
#
# The source comes from `apt-get source` through a private apt configuration under
# build/bullet-source/apt: its deb-src entries are the machine's own deb entries of this
# Debian release turned into source entries, so the machine's apt set-up stays untouched and
# no repository address is written here. The source is fetched once into build/bullet-source;
# a prefix whose stamp matches (version and flags) is left alone. Without source access the
# script says so and exits 0: the build then uses the packaged library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
extra_flags=${2:-}
mkdir -p "$build"
build=$(cd "$build" && pwd)
prefix=$build/bullet
source_root=$root/build/bullet-source
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

version=$(dpkg-query -W -f='${source:Version}' libbullet-dev 2>/dev/null || true)
stamp="bullet ${version:-any} multithreaded static; flags: ${extra_flags}${CXX:+; compiler: $CXX}"
if [ -f "$prefix/stamp" ] && [ "$(cat "$prefix/stamp")" = "$stamp" ]; then
  exit 0
fi

unavailable() {
  echo "setup-bullet: $1; the build uses the packaged single-threaded Bullet" >&2
  exit 0
}

# ---------------------------------------------------------------------------------------------
# Source: apt-get source through a private configuration.

fetch_source() {
  local apt=$source_root/apt codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  rm -rf "$apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/sources"

  # Source entries from the machine's deb entries of this release (suite "codename" or
  # "codename-*"); other repositories publish no sources.
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        suite = $(i + 1)
        if (suite == c || index(suite, c "-") == 1) { $1 = "deb-src"; print }
      }' "$f"
  done >"$apt/sources/derived.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: keep those whose Types include deb and whose Suites are of this
    # release, with Types set to deb-src (continuation lines stay with their field).
    awk -v c="$codename" '
      function flush(   k, ok, n, s, t) {
        if (count == 0) return
        ok = 0
        n = split(types, t, /[ \t]+/)
        for (k = 1; k <= n; k++) if (t[k] == "deb") ok = 1
        n = split(suites, s, /[ \t]+/)
        for (k = 1; k <= n; k++) if (s[k] != "" && s[k] != c && index(s[k], c "-") != 1) ok = 0
        if (enabled ~ /^[Nn]o/) ok = 0
        if (ok) {
          print "Types: deb-src"
          for (k = 1; k <= count; k++) print lines[k]
          print ""
        }
        count = 0; types = ""; suites = ""; enabled = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { types = substr($0, 7); next }
      /^Suites:/ { suites = substr($0, 8) }
      /^Enabled:/ { enabled = substr($0, 9); gsub(/^[ \t]+/, "", enabled); next }
      { lines[++count] = $0 }
      END { flush() }' "$f"
  done >"$apt/sources/derived.sources"
  [ -s "$apt/sources/derived.list" ] || rm -f "$apt/sources/derived.list"
  [ -s "$apt/sources/derived.sources" ] || rm -f "$apt/sources/derived.sources"
  ls "$apt/sources" | grep -q . || return 1

  # Only the lists, caches and source entries move; everything else (keyrings, proxies, the
  # machine's apt.conf.d settings) is the machine's own.
  cat >"$apt/apt.conf" <<EOF
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$apt/sources";
Dir::State::lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Sandbox::User "$(id -un)";
EOF
  local spec=bullet
  [ -n "$version" ] && spec="bullet=$version"
  local work=$source_root/fetch
  rm -rf "$work"
  mkdir -p "$work"
  APT_CONFIG=$apt/apt.conf apt-get -q update >"$apt/update.log" 2>&1 || true
  (cd "$work" && APT_CONFIG=$apt/apt.conf apt-get -q source "$spec") >"$apt/source.log" 2>&1 ||
    { tail -n 5 "$apt/source.log" >&2; return 1; }
  local dir
  dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'bullet-*' | head -n 1)
  [ -n "$dir" ] && [ -f "$dir/CMakeLists.txt" ] || return 1
  rm -rf "$source_root/src"
  mv "$dir" "$source_root/src"
  echo "$spec" >"$source_root/src.version"
  rm -rf "$work" "$apt/lists" "$apt/cache"
}

start=$(date +%s)
spec=bullet
[ -n "$version" ] && spec="bullet=$version"
if [ ! -f "$source_root/src/CMakeLists.txt" ] || [ "$(cat "$source_root/src.version" 2>/dev/null)" != "$spec" ]; then
  echo "setup-bullet: fetching Debian's Bullet source ($spec)"
  fetch_source || unavailable "no access to Debian's Bullet source"
fi

# ---------------------------------------------------------------------------------------------
# Build: the three libraries only, static, position independent, Release.

work=$build/bullet-build
rm -rf "$work" "$prefix"
echo "setup-bullet: building Bullet with thread support into $prefix"
if ! cmake -S "$source_root/src" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_C_FLAGS="$extra_flags" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBULLET2_MULTITHREADING=ON -DBULLET2_USE_OPEN_MP_MULTITHREADING=OFF \
    -DBULLET2_USE_TBB_MULTITHREADING=OFF -DBULLET2_USE_PPL_MULTITHREADING=OFF \
    -DUSE_DOUBLE_PRECISION=OFF -DBUILD_CPU_DEMOS=OFF -DBUILD_BULLET2_DEMOS=OFF \
    -DBUILD_OPENGL3_DEMOS=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_PYBULLET=OFF \
    -DBUILD_BULLET3=OFF -DINSTALL_LIBS=OFF >"$build/bullet-configure.log" 2>&1; then
  tail -n 20 "$build/bullet-configure.log" >&2
  unavailable "Bullet's configure step failed"
fi
if ! cmake --build "$work" -j "$jobs" --target LinearMath BulletCollision BulletDynamics \
    >"$build/bullet-build.log" 2>&1; then
  tail -n 20 "$build/bullet-build.log" >&2
  unavailable "Bullet's build failed"
fi

mkdir -p "$prefix/lib" "$prefix/include/bullet"
find "$work" -name 'lib*.a' \( -name 'libLinearMath*' -o -name 'libBulletCollision*' \
  -o -name 'libBulletDynamics*' \) -exec cp {} "$prefix/lib/" \;
(cd "$source_root/src/src" && find . -name '*.h' -exec cp --parents {} "$prefix/include/bullet/" \;)
rm -rf "$work"
echo "$stamp" >"$prefix/stamp"
echo "setup-bullet: done in $(( $(date +%s) - start )) s"
