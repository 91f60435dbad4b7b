#!/usr/bin/env bash
# The distributor's path, as the README gives it: a fresh copy of the sources
# in a temporary folder, where each of the README's distributor commands runs
# word for word (only /path/to/payload.zip is replaced) in new build folders,
# and each launcher they make runs a first run that must unpack that payload:
# natively, and the Windows .exe under Wine.
#
# The payloads are the demo payloads of the build folders that ./test.sh made
# (build and build-win), each with one more entry that must arrive in the work
# folder. The copy's Wine builds and runs use a Wine prefix of their own, new
# like a fresh machine's.
#
# Usage: scripts/test-distributor.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

placeholder=/path/to/payload.zip
native_build='cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_PAYLOAD=/path/to/payload.zip
cmake --build build --target orvane-launcher'
windows_build='cmake -S . -B build-win -G Ninja --toolchain cmake/toolchains/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release -DORVANE_PAYLOAD=/path/to/payload.zip && cmake --build build-win --target orvane-launcher'
native_bundle='build/bin/orvane-zip bundle build/bin/orvane-launcher /path/to/payload.zip orvane-app'
windows_bundle='build/bin/orvane-zip bundle build-win/bin/orvane-launcher.exe /path/to/payload.zip orvane-app.exe'
marker=distributor-marker.txt

# Each command must stand in the README as a code line, exactly.
while IFS= read -r line; do
  grep -qxF "    $line" README.md || { echo "test-distributor.sh: not in README.md: $line" >&2; exit 1; }
done <<<"$native_build
$windows_build
$native_bundle
$windows_bundle"

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# payload_with_marker BUILD-FOLDER OUTPUT: the build's demo payload and the marker.
payload_with_marker() {
  cmake --build "$1" --target orvane_demo_payload >/dev/null
  python3 - "$1/payload/demo-payload.zip" "$2" "$marker" <<'PY'
import shutil, sys, zipfile
shutil.copyfile(sys.argv[1], sys.argv[2])
with zipfile.ZipFile(sys.argv[2], "a") as z:
    z.writestr(sys.argv[3], "shipped by the distributor\n")
PY
}

# Runs a README command in the copy, with the payload path put in.
run_readme() {
  echo "+ ${1//$placeholder/$2}"
  (cd "$scratch/src" && bash -euo pipefail -c "${1//$placeholder/$2}")
}

# first_run LABEL LAUNCHER: a first run from a new launcher folder, whose
# inner application must see the marker in the work folder. An .exe runs
# under Wine, which sets TEMP itself: its work folder lies in the prefix.
first_run() {
  local label=$1 launcher=$2
  local home=$scratch/home-$label temp=$scratch/temp-$label record=$scratch/record-$label
  mkdir -p "$home" "$temp"
  local record_name=$record command=("$launcher")
  if [[ $launcher == *.exe ]]; then
    record_name="Z:${record//\//\\}"
    command=(/usr/lib/wine/wine "$launcher")
  fi
  if ! (cd "$home" && TEMP=$temp ORVANE_STAND_IN_RECORD=$record_name "${command[@]}" >/dev/null); then
    echo "test-distributor.sh: FAIL: $label: the launcher failed" >&2
    return 1
  fi
  if ! grep -qx "entry=$marker" "$record" 2>/dev/null; then
    echo "test-distributor.sh: FAIL: $label: the payload did not arrive in the work folder" >&2
    return 1
  fi
  echo "test-distributor.sh: ok: $label"
  passed=$((passed + 1))
}

mkdir -p "$scratch/src"
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -x -C "$scratch/src" -f -
payload_with_marker build "$scratch/payload-native.zip"
payload_with_marker build-win "$scratch/payload-windows.zip"

# Wine's 32-bit loader is a 32-bit Linux program; where the kernel cannot run
# it, the Windows build still works (it makes its own host orvane-zip) but
# its launcher cannot be started here.
wine32_runs=0
/usr/lib/wine/wine --version >/dev/null 2>&1 && wine32_runs=1

passed=0 failures=0
run_readme "$native_build" "$scratch/payload-native.zip"
first_run native-built "$scratch/src/build/bin/orvane-launcher" || failures=$((failures + 1))
run_readme "$native_bundle" "$scratch/payload-native.zip"
first_run native-bundled "$scratch/src/orvane-app" || failures=$((failures + 1))

run_readme "$windows_build" "$scratch/payload-windows.zip"
run_readme "$windows_bundle" "$scratch/payload-windows.zip"
if [ $wine32_runs = 1 ]; then
  # The build made the prefix with a server of its own, which ends a few
  # seconds after its last program; the runs below use one persistent server
  # started once it has ended, so that none connects to it while it goes.
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p
  first_run windows-built "$scratch/src/build-win/bin/orvane-launcher.exe" ||
    failures=$((failures + 1))
  first_run windows-bundled "$scratch/src/orvane-app.exe" || failures=$((failures + 1))
else
  echo "test-distributor.sh: this kernel cannot run Wine's 32-bit loader: the .exe launchers were built, not run"
fi
# What bundle made is still the launcher: a GUI PE32 importing system DLLs only.
if ! imports=$(bash tests/tools/windows_imports_test.sh i686-w64-mingw32-objdump \
                 "$scratch/src/orvane-app.exe" pei-i386); then
  echo "$imports" >&2
  failures=$((failures + 1))
else
  passed=$((passed + 1))
fi
echo "distributor: $passed passed, $failures failed"

[ $failures = 0 ] || exit 1
