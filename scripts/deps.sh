#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: scripts/deps.sh [native] [windows] [bench] [fuzz]
# As root it installs with apt-get; otherwise it prints what to install.
set -euo pipefail

want_native=0 want_windows=0 want_bench=0 want_fuzz=0
for arg in "${@:-native}"; do
  case "$arg" in
    native) want_native=1 ;;
    windows) want_windows=1 ;;
    bench) want_bench=1 ;;
    fuzz) want_fuzz=1 ;;
    *) echo "deps.sh: unknown group $arg" >&2; exit 2 ;;
  esac
done

packages=()
if [ $want_native = 1 ]; then
  # osslsigncode and openssl: the signing tests sign with a throwaway certificate.
  packages+=(cmake ninja-build g++ zlib1g-dev libdeflate-dev libgtest-dev libbenchmark-dev python3
             zip unzip libarchive-tools osslsigncode openssl)
fi
if [ $want_bench = 1 ]; then
  packages+=(time hyperfine strace)
fi
if [ $want_fuzz = 1 ]; then
  # clang with libFuzzer and the sanitizer run-times; llvm for llvm-symbolizer.
  packages+=(clang libclang-rt-14-dev llvm)
fi
if [ $want_windows = 1 ]; then
  # Both MinGW-w64 targets with both thread models (the build takes posix),
  # GoogleTest's sources for the cross builds, Wine's 32-bit loader for the
  # launcher's own build and its 64-bit loader for machines whose kernel
  # cannot run 32-bit programs; there the build makes and checks payloads
  # with an orvane-zip built for the machine (g++ and zlib). osslsigncode and
  # openssl sign bundles in the tests and the distributor's path; icoutils'
  # wrestool reads the launcher's icon and version back.
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
             binutils-mingw-w64-x86-64 libz-mingw-w64-dev googletest cmake ninja-build python3
             wine wine32 wine64 g++ zlib1g-dev libdeflate-dev dpkg-dev make osslsigncode openssl
             icoutils)
fi

# --- libdeflate for MinGW-w64 -------------------------------------------------
# Debian has no MinGW build of libdeflate, so the static library is built here
# from Debian's own source package of the version installed for the host
# (libdeflate-dev), for both MinGW-w64 targets, into the prefix that
# cmake/toolchains/mingw-w64.cmake searches. A target already built for that
# version is left alone.
mingw_libdeflate_root=/opt/orvane-mingw/libdeflate

# A deb-src entry beside the machine's Debian entry, when it has none: the
# same mirror, suites, components and key, in the format the entry uses.
add_debian_sources_entry() {
  if grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
       /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [ -f "$deb822" ]; then
    sed -E 's/^Types:[[:space:]]*deb$/Types: deb-src/' "$deb822" \
      >/etc/apt/sources.list.d/orvane-deb-src.sources
  else
    sed -nE 's/^[[:space:]]*deb[[:space:]]+(.*debian.*)$/deb-src \1/p' /etc/apt/sources.list \
      >/etc/apt/sources.list.d/orvane-deb-src.list
  fi
  apt-get update -qq
}

build_mingw_libdeflate() {
  local version triplet prefix built work
  version=$(dpkg-query -W -f='${Version}' libdeflate-dev)
  built=1
  for triplet in i686-w64-mingw32 x86_64-w64-mingw32; do
    [ "$(cat "$mingw_libdeflate_root/$triplet/version" 2>/dev/null)" = "$version" ] || built=0
  done
  [ $built = 1 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "libdeflate for MinGW-w64 is not built; run scripts/deps.sh windows as root" >&2
    return 1
  fi
  add_debian_sources_entry
  work=$(mktemp -d)
  # apt-get fetches as the user _apt, who must be able to write here.
  chmod 755 "$work"
  (
    trap 'rm -rf "$work"' EXIT
    cd "$work"
    apt-get source -qq "libdeflate=$version" >/dev/null 2>&1
    for triplet in i686-w64-mingw32 x86_64-w64-mingw32; do
      prefix=$mingw_libdeflate_root/$triplet
      rm -rf build
      cp -r libdeflate-*/ build
      # The Makefile names the static library the Windows way for MinGW.
      make -s -C build -j2 CC="$triplet-gcc" AR="$triplet-ar" libdeflatestatic.lib >/dev/null
      mkdir -p "$prefix/include" "$prefix/lib"
      install -m 644 build/libdeflate.h "$prefix/include/"
      install -m 644 build/libdeflatestatic.lib "$prefix/lib/libdeflate.a"
      echo "$version" >"$prefix/version"
    done
  )
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ $want_windows = 1 ] && build_mingw_libdeflate
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "Missing Debian packages; install them with:" >&2
  [ $want_windows = 1 ] && echo "  sudo dpkg --add-architecture i386" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

if [ $want_windows = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
[ $want_windows = 1 ] && build_mingw_libdeflate
exit 0
