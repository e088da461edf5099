#!/usr/bin/env bash
# Builds the libraries that the Windows build of tarvik links statically, for
# MinGW-w64, from Debian's own sources:
#   - libcurl (source package curl), HTTP and HTTPS only, TLS through Schannel
#     so certificates are checked against the Windows certificate store;
#   - yaml-cpp (source package yaml-cpp);
#   - pugixml (source package pugixml), for WebDAV answers;
#   - GoogleTest and GoogleMock from /usr/src/googletest (package googletest);
#   - nlohmann-json, header-only, taken from nlohmann-json3-dev.
# ODBC needs nothing: Windows' own odbc32 comes with MinGW-w64.
#
# Each library is installed into its own prefix under the cache folder, named
# after the Debian package and its version, so a second run finds it and
# builds nothing. The script prints the prefixes, separated by ";", as the
# one line of its standard output; everything else goes to standard error.
#
# Environment:
#   TARVIK_WINDOWS_DEPS_CACHE  cache folder (default /var/cache/tarvik-windows-deps)
#   TARVIK_JOBS                parallel compile jobs (default: number of cores)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${TARVIK_WINDOWS_DEPS_CACHE:-/var/cache/tarvik-windows-deps}
JOBS=${TARVIK_JOBS:-$(nproc)}
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
# Raised whenever the way a library is built changes, so cached builds made
# the old way are redone. 2: no build folder in the libraries (file names
# that reach tarvik.exe through __FILE__).
RECIPE=2

say() { echo "windows-deps: $*" >&2; }
die() {
  say "FAILED: $*"
  exit 1
}

# Runs a step with its output going to a log file; on failure shows the end of
# the log and stops the script.
run_logged() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log" >&2
    die "$* (full log: $log)"
  fi
}

install_missing_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" = 0 ] || die "missing packages (install them as root): ${missing[*]}"
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2; then
    apt-get update -qq >&2 || die "apt-get update"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 ||
      die "apt-get install ${missing[*]}"
  fi
}

# source_version <binary package> <its source package>: prints the source
# version of the binary package, installed or else apt's candidate: the
# sources of the very library that the Linux build uses.
source_version() {
  local src ver info
  if dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; then
    read -r src ver < <(dpkg-query -W -f='${source:Package} ${source:Version}' "$1")
  else
    info=$(apt-cache show --no-all-versions "$1" 2>/dev/null) ||
      die "apt knows no package $1"
    ver=$(awk '/^Version:/ {print $2; exit}' <<<"$info")
    src=$(awk '/^Source:/ {print $2, $3; exit}' <<<"$info")
    if [[ $src == *"("*")" ]]; then
      ver=${src#*(}
      ver=${ver%)}
    fi
    src=${src%% *}
    src=${src:-$1}
  fi
  [ "$src" = "$2" ] || die "$1 is built from $src, expected $2"
  echo "$ver"
}

installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || die "package $1 is not installed"
}

# The cache folder of one library build. Builds of different recipes live
# side by side, so trees of older and newer recipe do not rebuild in turn.
prefix_for() { echo "$CACHE/$1-${2//:/_}-r$RECIPE"; }

is_built() { [ -f "$1/.built-$RECIPE" ]; }

# Adds deb-src entries for the Debian archives that apt already uses, unless
# apt can already give the source of the probe package.
enable_sources() {
  local probe=$1 list=/etc/apt/sources.list.d/tarvik-deb-src.sources
  if apt-get source --print-uris -qq "$probe" >/dev/null 2>&1; then
    return 0
  fi
  [ "$(id -u)" = 0 ] || die "apt has no deb-src entries; run as root to add them"
  say "enabling Debian source packages in $list"
  {
    # deb822 files: copy each enabled stanza of type deb that points at a
    # Debian archive, as type deb-src.
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] && [ "$f" != "$list" ] || continue
      awk '
        function flush() {
          if (stanza != "" && is_deb && is_debian && enabled) printf "%s\n", stanza
          stanza = ""; is_deb = 0; is_debian = 0; enabled = 1
        }
        BEGIN { enabled = 1 }
        /^[ \t]*$/ { flush(); next }
        /^#/ { next }
        /^Types:/ { if ($0 ~ /[ \t]deb([ \t]|$)/) is_deb = 1; stanza = stanza "Types: deb-src\n"; next }
        /^URIs:/ { if ($0 ~ /debian/) is_debian = 1 }
        /^Enabled:/ { if ($2 == "no") enabled = 0 }
        { stanza = stanza $0 "\n" }
        END { flush() }
      ' "$f"
    done
    # One-line entries, turned into deb822 stanzas.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      awk '
        $1 == "deb" && $0 ~ /debian/ {
          i = 2; opts = ""
          if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
          uri = $i; suite = $(i + 1); comps = ""
          for (j = i + 2; j <= NF; j++) comps = comps " " $j
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
          if (match(opts, /signed-by=[^ \]]+/))
            printf "Signed-By: %s\n", substr(opts, RSTART + 10, RLENGTH - 10)
          printf "\n"
        }
      ' "$f"
    done
  } >"$list.tmp"
  [ -s "$list.tmp" ] || {
    rm -f "$list.tmp"
    die "found no Debian archive in apt's sources to take source packages from"
  }
  mv "$list.tmp" "$list"
  apt-get update -qq >&2 || die "apt-get update after adding $list"
  apt-get source --print-uris -qq "$probe" >/dev/null 2>&1 ||
    die "apt still gives no source for $probe"
}

# Downloads and unpacks (with Debian's patches applied) one source package
# into <work>/src; prints that folder.
unpack_source() {
  local src=$1 ver=$2 work=$3
  enable_sources "$src=$ver"
  say "downloading the source of $src $ver"
  (cd "$work" && run_logged "$work/fetch.log" apt-get source --download-only -qq "$src=$ver")
  local dsc
  dsc=$(ls "$work"/*.dsc 2>/dev/null | head -n 1)
  [ -n "$dsc" ] || die "apt-get source left no .dsc for $src $ver"
  run_logged "$work/fetch.log" dpkg-source -x "$dsc" "$work/src"
  echo "$work/src"
}

# cmake_build <log> <source> <build> <prefix> <cmake options...>
# The source and build folders (randomly named) are mapped away, so that the
# libraries and tarvik.exe come out the same wherever they are built.
cmake_build() {
  local log=$1 src=$2 build=$3 prefix=$4
  shift 4
  local map="-ffile-prefix-map=$src/= -ffile-prefix-map=$build/="
  run_logged "$log" cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  run_logged "$log" cmake --build "$build" -j "$JOBS"
  run_logged "$log" cmake --install "$build"
}

# build_one <name> <version> <builder>: runs the builder into a fresh staging
# folder and moves the result into the cache only when it succeeded.
build_one() {
  local name=$1 ver=$2 builder=$3 prefix work
  prefix=$(prefix_for "$name" "$ver")
  if is_built "$prefix"; then
    say "$name $ver: cached in $prefix"
    PREFIXES+=("$prefix")
    return 0
  fi
  say "$name $ver: building (log in $CACHE/$name.log)"
  local start=$SECONDS
  work=$(mktemp -d "$CACHE/.work-$name.XXXXXX")
  : >"$CACHE/$name.log"
  "$builder" "$ver" "$work" "$work/stage" "$CACHE/$name.log"
  touch "$work/stage/.built-$RECIPE"
  rm -rf "$prefix"
  mv "$work/stage" "$prefix"
  rm -rf "$work"
  say "$name $ver: built in $((SECONDS - start)) s"
  PREFIXES+=("$prefix")
}

build_curl() {
  local ver=$1 work=$2 stage=$3 log=$4 src
  src=$(unpack_source curl "$ver" "$work")
  cmake_build "$log" "$src" "$work/build" "$stage" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_UNICODE=ON
}

build_yaml_cpp() {
  local ver=$1 work=$2 stage=$3 log=$4 src
  src=$(unpack_source yaml-cpp "$ver" "$work")
  cmake_build "$log" "$src" "$work/build" "$stage" \
    -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF \
    -DYAML_CPP_INSTALL=ON
}

build_pugixml() {
  local ver=$1 work=$2 stage=$3 log=$4 src
  src=$(unpack_source pugixml "$ver" "$work")
  cmake_build "$log" "$src" "$work/build" "$stage" -DPUGIXML_BUILD_TESTS=OFF
}

build_googletest() {
  local ver=$1 work=$2 stage=$3 log=$4
  cmake_build "$log" /usr/src/googletest "$work/build" "$stage" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_build_tests=OFF \
    -Dgtest_build_samples=OFF
}

copy_nlohmann_json() {
  local stage=$3
  mkdir -p "$stage/include" "$stage/share/cmake"
  cp -r /usr/include/nlohmann "$stage/include/"
  cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
}

main() {
  install_missing_packages cmake ninja-build dpkg-dev g++-mingw-w64-x86-64-posix \
    googletest nlohmann-json3-dev
  mkdir -p "$CACHE" || die "cannot create $CACHE"
  # One run at a time fills the cache.
  exec 9>"$CACHE/.lock"
  flock 9

  PREFIXES=()
  local curl yaml pugixml
  curl=$(source_version libcurl4-openssl-dev curl)
  yaml=$(source_version libyaml-cpp-dev yaml-cpp)
  pugixml=$(source_version libpugixml-dev pugixml)
  build_one curl "$curl" build_curl
  build_one yaml-cpp "$yaml" build_yaml_cpp
  build_one pugixml "$pugixml" build_pugixml
  build_one googletest "$(installed_version googletest)" build_googletest
  build_one nlohmann-json3 "$(installed_version nlohmann-json3-dev)" copy_nlohmann_json
  local IFS=';'
  echo "${PREFIXES[*]}"
}

main "$@"
