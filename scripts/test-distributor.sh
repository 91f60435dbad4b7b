#!/usr/bin/env bash
# The distributor's path, as the README gives it: a fresh copy of the sources
# in a temporary folder, where each of the README's distributor commands runs
# word for word (only the /path/to/ placeholders are replaced) in new build folders,
# and each launcher they make runs a first run that must unpack that payload:
# natively, and the Windows .exe under Wine.
#
# The payloads are the demo payloads of the build folders that ./test.sh made
# (build and build-win), each with one more entry that must arrive in the work
# folder. The Windows launcher is built with the test icon, and the Windows
# bundle is signed with a throwaway certificate made here by openssl, which
# verify is told to trust. The copy's Wine builds and runs use a Wine prefix
# of their own, new like a fresh machine's.
#
# Usage: scripts/test-distributor.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

placeholder=/path/to/payload.zip
native_build='cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_PAYLOAD=/path/to/payload.zip
cmake --build build --target orvane-launcher'
windows_build='cmake -S . -B build-win -G Ninja --toolchain cmake/toolchains/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release -DORVANE_PAYLOAD=/path/to/payload.zip -DORVANE_ICON=/path/to/app.ico -DORVANE_VERSION=1.2.3.4 -DORVANE_PRODUCT_NAME=Orvane && cmake --build build-win --target orvane-launcher'
native_bundle='build/bin/orvane-zip bundle build/bin/orvane-launcher /path/to/payload.zip orvane-app'
windows_bundle='build/bin/orvane-zip bundle build-win/bin/orvane-launcher.exe /path/to/payload.zip orvane-app.exe'
windows_sign='osslsigncode sign -pkcs12 /path/to/certificate.pfx -readpass /path/to/password.txt -n Orvane -in orvane-app.exe -out orvane-app-signed.exe'
windows_verify='osslsigncode verify -CAfile /path/to/ca.pem -in orvane-app-signed.exe'
marker=distributor-marker.txt
icon=$root/tests/e2e/fixtures/test-app.ico

# Each command must stand in the README as a code line, exactly.
while IFS= read -r line; do
  grep -qxF "    $line" README.md || { echo "test-distributor.sh: not in README.md: $line" >&2; exit 1; }
done <<<"$native_build
$windows_build
$native_bundle
$windows_bundle
$windows_sign
$windows_verify"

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

# Runs a README command in the copy, with the payload path put in, and the
# test icon and the throwaway certificate's files for theirs.
run_readme() {
  local command=${1//"$placeholder"/$2}
  command=${command//"/path/to/app.ico"/$icon}
  command=${command//"/path/to/certificate.pfx"/$scratch/keys/certificate.pfx}
  command=${command//"/path/to/password.txt"/$scratch/keys/password.txt}
  command=${command//"/path/to/ca.pem"/$scratch/keys/certificate.pem}
  echo "+ $command"
  (cd "$scratch/src" && bash -euo pipefail -c "$command")
}

# A throwaway code-signing certificate, its key in a password-protected
# PKCS#12 file as a certificate authority delivers it.
make_throwaway_certificate() {
  local keys=$scratch/keys
  mkdir -p "$keys"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvane throwaway signer" \
    -addext extendedKeyUsage=codeSigning -keyout "$keys/key.pem" -out "$keys/certificate.pem" \
    2>/dev/null
  printf 'throwaway' >"$keys/password.txt"
  openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/certificate.pem" \
    -out "$keys/certificate.pfx" -passout "file:$keys/password.txt"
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
make_throwaway_certificate
run_readme "$windows_sign" "$scratch/payload-windows.zip"
if run_readme "$windows_verify" "$scratch/payload-windows.zip" >/dev/null; then
  echo "test-distributor.sh: ok: the signed bundle verifies"
  passed=$((passed + 1))
else
  echo "test-distributor.sh: FAIL: the signed bundle does not verify" >&2
  failures=$((failures + 1))
fi
if [ $wine32_runs = 1 ]; then
  # The build made the prefix with a server of its own, which ends a few
  # seconds after its last program; the runs below use one persistent server
  # started once it has ended, so that none connects to it while it goes.
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p
  first_run windows-built "$scratch/src/build-win/bin/orvane-launcher.exe" ||
    failures=$((failures + 1))
  first_run windows-bundled "$scratch/src/orvane-app.exe" || failures=$((failures + 1))
  first_run windows-signed "$scratch/src/orvane-app-signed.exe" || failures=$((failures + 1))
else
  echo "test-distributor.sh: this kernel cannot run Wine's 32-bit loader: the .exe launchers were built, not run"
fi
# What bundle and the signer made is still the launcher: a GUI PE32 importing
# system DLLs only, with the icon and the version the build was given (the
# icon's image and the version text in UTF-16 lie in its resources as given).
for shipped in orvane-app.exe orvane-app-signed.exe; do
  if ! imports=$(bash tests/tools/windows_imports_test.sh i686-w64-mingw32-objdump \
                   "$scratch/src/$shipped" pei-i386); then
    echo "$imports" >&2
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
  if python3 - "$scratch/src/$shipped" "$icon" <<'PY'; then
import sys
shipped, icon = (open(path, "rb").read() for path in sys.argv[1:])
sys.exit(0 if "1.2.3.4".encode("utf-16-le") in shipped and icon[22:] in shipped else 1)
PY
    passed=$((passed + 1))
  else
    echo "test-distributor.sh: FAIL: $shipped: the icon or the version 1.2.3.4 is missing" >&2
    failures=$((failures + 1))
  fi
done
echo "distributor: $passed passed, $failures failed"

[ $failures = 0 ] || exit 1
