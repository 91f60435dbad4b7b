#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: scripts/deps.sh [native] [windows] [bench] [fuzz]
# As root it installs with apt-get; otherwise it prints what to install.
# When nothing is missing it runs no apt-get and waits for no lock.
#
# Another installation may hold the package manager's locks, as the
# automatic update of a freshly started machine does. Every step that needs
# them (apt-get update, install and source, dpkg --add-architecture) waits
# until they are free, saying once what it waits for and every half minute
# that it still does, and goes on as soon as they are; after 15 minutes it
# stops, naming the lock and the program holding it.
#
# The environment changes what it works with (the tests use this, so that
# they never touch the machine's packages):
#   ORVANE_DEPS_LOCKS         the lock files to wait for, separated by colons
#                             (default: dpkg's and apt's)
#   ORVANE_DEPS_LOCK_WAIT     the longest wait for them in one step, in
#                             seconds (default 900)
#   ORVANE_DEPS_LOCK_REPORT   seconds between the lines saying that it still
#                             waits (default 30)
#   ORVANE_DEPS_APT_GET       the command run in place of apt-get; it then
#                             runs whether or not the user is root
#   ORVANE_DEPS_DPKG_QUERY    the command run in place of dpkg-query, which
#                             tells which packages are installed
set -euo pipefail

default_locks=/var/lib/dpkg/lock-frontend:/var/lib/dpkg/lock:/var/lib/apt/lists/lock:/var/cache/apt/archives/lock
IFS=: read -r -a package_locks <<<"${ORVANE_DEPS_LOCKS-$default_locks}"
lock_wait=${ORVANE_DEPS_LOCK_WAIT:-900}
report_every=${ORVANE_DEPS_LOCK_REPORT:-30}
read -r -a apt_get_command <<<"${ORVANE_DEPS_APT_GET:-apt-get}"
read -r -a dpkg_query_command <<<"${ORVANE_DEPS_DPKG_QUERY:-dpkg-query}"
for number in "$lock_wait" "$report_every"; do
  [[ "$number" =~ ^[0-9]+$ ]] || { echo "deps.sh: $number is not a number of seconds" >&2; exit 2; }
done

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
  # wrestool reads the launcher's icon and version back; the locales' sources
  # let the tests compile the locales that give Wine other code pages.
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
             binutils-mingw-w64-x86-64 libz-mingw-w64-dev googletest cmake ninja-build python3
             wine wine32 wine64 g++ zlib1g-dev libdeflate-dev dpkg-dev make osslsigncode openssl
             icoutils locales)
fi

# --- The package manager's locks ----------------------------------------------
# dpkg and apt let one program at a time change the installed packages, by
# fcntl locks on the files in package_locks. Whether one is held is read from
# /proc/locks, which lists fcntl and flock locks with their holders: looking
# takes no lock, so it never makes another installation fail. apt-get is also
# given the time left (DPkg::Lock::Timeout, which newer versions honour for
# dpkg's frontend lock), and a step that still fails for a lock, because a
# program took it just after the look or the look cannot see it, is tried
# again once the lock is free, within the same limit.

# held_lock: sets held_path and held_pid to the first lock in package_locks
# that a process holds, and fails when none is held.
held_lock() {
  local path
  for path in "${package_locks[@]}"; do
    [ -n "$path" ] || continue
    if held_pid=$(lock_holder "$path"); then
      held_path=$path
      return 0
    fi
  done
  return 1
}

# lock_holder FILE: prints the id of a process holding a lock on FILE, as
# /proc/locks names the file (device major:minor in hex, then the inode), and
# fails when nobody holds one.
lock_holder() {
  local file=$1 device inode id fields
  [ -e "$file" ] && [ -r /proc/locks ] || return 1
  read -r device inode < <(stat -L -c '%d %i' "$file" 2>/dev/null) || return 1
  printf -v id '%02x:%02x:%s' $(((device >> 8) & 0xfff)) \
    $(((device & 0xff) | ((device >> 12) & 0xfff00))) "$inode"
  while read -r -a fields; do
    [ "${fields[1]:-}" = "->" ] && continue # a process waiting for the lock
    if [ "${fields[5]:-}" = "$id" ]; then
      echo "${fields[4]}"
      return 0
    fi
  done </proc/locks
  return 1
}

# describe_process PID: "process 1234 (apt-get)", or "another program" when
# the holder is not known (an open file description's lock has none).
describe_process() {
  local pid=$1 name
  if [[ "$pid" =~ ^[1-9][0-9]*$ ]]; then
    name=$(cat "/proc/$pid/comm" 2>/dev/null || true)
    echo "process $pid${name:+ ($name)}"
  else
    echo "another program"
  fi
}

describe_seconds() {
  if [ "$1" -ge 120 ]; then
    echo "$(($1 / 60)) minutes"
  elif [ "$1" = 1 ]; then
    echo "1 second"
  else
    echo "$1 seconds"
  fi
}

# The step under way: what it does, when it started and must end, which
# lock it has said it waits for, and the file that keeps its output.
step_what="" step_start=0 step_deadline=0 step_reported="" step_log=""

# wait_for_locks: returns once no lock is held, or stops the script when the
# step's time runs out first.
wait_for_locks() {
  local next_report=$((SECONDS + report_every)) waited=0
  while held_lock; do
    waited=1
    [ "$SECONDS" -lt "$step_deadline" ] || lock_timeout "$held_path" "$held_pid"
    if [ "$held_path" != "$step_reported" ]; then
      echo "deps.sh: waiting for the package manager's lock $held_path, held by" \
        "$(describe_process "$held_pid"): another package installation is running;" \
        "$step_what once it has finished (waiting up to $(describe_seconds "$lock_wait"))" >&2
      step_reported=$held_path
    elif [ "$SECONDS" -ge "$next_report" ]; then
      echo "deps.sh: still waiting for $held_path" \
        "($(describe_seconds $((SECONDS - step_start))) so far)" >&2
      next_report=$((SECONDS + report_every))
    fi
    sleep 0.5
  done
  if [ $waited = 1 ]; then
    echo "deps.sh: the package manager's locks are free; going on with $step_what" >&2
  fi
}

# lock_timeout PATH PID: the message when a lock is still held at the end of
# the wait (PATH and PID empty when not known); stops the script.
lock_timeout() {
  local path=$1 pid=$2 holder see=""
  holder=$(describe_process "$pid")
  [[ "$pid" =~ ^[1-9][0-9]*$ ]] && see=" (ps -fp $pid shows it)"
  {
    echo "deps.sh: gave up $step_what: the package manager's lock${path:+ $path} is still" \
      "held by $holder after $(describe_seconds "$lock_wait")."
    echo "  This step changed nothing; packages installed by earlier steps stay installed."
    echo "  Let the other package installation finish$see, then run the command again;"
    echo "  ORVANE_DEPS_LOCK_WAIT=SECONDS makes this script wait longer."
    echo "  Only one program at a time may change the installed packages, and another one was doing so."
  } >&2
  rm -f "$step_log"
  exit 1
}

# What apt-get and dpkg say, in the C locale and across versions, when
# another program holds a lock. ("Unable to lock" and "Unable to acquire"
# also follow a lock file they may not open, which waiting does not cure.)
held_lock_message='could not get lock|locked by another process'

# failed_for_lock LOG: whether the command failed because a lock was held.
failed_for_lock() {
  grep -qiE "$held_lock_message" "$1"
}

# lock_named_in LOG: the first path in the lock message of LOG.
lock_named_in() {
  grep -iE "$held_lock_message" "$1" | grep -oE '/[[:alnum:]_./-]*[[:alnum:]_-]' | head -n 1 || true
}

# holder_named_in LOG: the process that apt-get says holds the lock, if any.
holder_named_in() {
  grep -oiE 'held by process [0-9]+' "$1" | grep -oE '[0-9]+$' | head -n 1 || true
}

# package_step WHAT COMMAND...: runs a command that changes the machine's
# packages (a function, so that each try computes its own arguments) once
# the locks are free, trying again while it fails for a lock and time is
# left. Its output is shown only when it fails.
package_step() {
  step_what=$1
  shift
  step_start=$SECONDS step_deadline=$((SECONDS + lock_wait)) step_reported=""
  local path
  step_log=$(mktemp)
  while :; do
    wait_for_locks
    if (export LC_ALL=C LANGUAGE=C && "$@") >"$step_log" 2>&1; then
      rm -f "$step_log"
      return 0
    fi
    if ! failed_for_lock "$step_log"; then
      echo "deps.sh: $step_what failed:" >&2
      cat "$step_log" >&2
      rm -f "$step_log"
      exit 1
    fi
    path=$(lock_named_in "$step_log")
    if [ "$SECONDS" -ge "$step_deadline" ]; then
      lock_timeout "$path" "$(holder_named_in "$step_log")"
    fi
    if [ "$path" != "$step_reported" ]; then
      echo "deps.sh: waiting for the package manager's lock${path:+ $path}: another package" \
        "installation holds it; $step_what once it has finished" \
        "(waiting up to $(describe_seconds "$lock_wait"))" >&2
      step_reported=$path
    fi
    sleep 1
  done
}

# apt_get ARG...: apt-get, waiting within the step's time for dpkg's lock
# itself where it can.
# shellcheck disable=SC2317 # run through package_step
apt_get() {
  local left=$((step_deadline - SECONDS))
  [ "$left" -gt 0 ] || left=1
  "${apt_get_command[@]}" -o "DPkg::Lock::Timeout=$left" "$@"
}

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
  package_step "updating the package lists with the source entry" apt_get update -qq
}

build_mingw_libdeflate() {
  local version triplet prefix built work
  version=$("${dpkg_query_command[@]}" -W -f='${Version}' libdeflate-dev)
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
    package_step "fetching libdeflate's source package" apt_get source -qq "libdeflate=$version"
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
  status=$("${dpkg_query_command[@]}" -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ $want_windows = 1 ] && build_mingw_libdeflate
  exit 0
fi

if [ "$(id -u)" != 0 ] && [ -z "${ORVANE_DEPS_APT_GET:-}" ]; then
  echo "Missing Debian packages; install them with:" >&2
  [ $want_windows = 1 ] && echo "  sudo dpkg --add-architecture i386" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

if [ $want_windows = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  package_step "adding the i386 architecture" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
echo "deps.sh: installing ${missing[*]}" >&2
package_step "updating the package lists" apt_get update -qq
package_step "installing ${missing[*]}" apt_get install -y -qq --no-install-recommends "${missing[@]}"
[ $want_windows = 1 ] && build_mingw_libdeflate
exit 0
