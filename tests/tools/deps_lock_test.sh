#!/usr/bin/env bash
# scripts/deps.sh and the package manager's locks. apt-get and dpkg-query are
# replaced by stand-ins and the locks by scratch files, so nothing here
# touches the machine's packages.
#   - Every package present: no apt-get, and no wait even with a lock held.
#   - A package missing and a lock held (by flock, and by fcntl as dpkg and
#     apt take theirs): it says what it waits for and who holds it, runs no
#     apt-get while the lock is held, and goes on once it is released.
#   - A lock never released: it stops after the limit, naming the lock and
#     its holder, having run no apt-get.
#   - apt-get failing because a lock was taken after the look: tried again
#     until it succeeds, or until the limit, then stopped naming apt's lock;
#     apt-get failing for another reason: stopped at once with apt's message.
# Usage: deps_lock_test.sh
set -uo pipefail

deps=$(cd "$(dirname "$0")/../../scripts" && pwd)/deps.sh
scratch=$(mktemp -d)
holders=()
cleanup() {
  touch "$scratch"/release-*
  local pid
  for pid in "${holders[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The stand-ins. apt-get records its arguments, one call a line, in
# calls.txt; FAKE_APT_LOCK_FAILURES makes its first calls fail as apt-get does
# when another program holds dpkg's lock, FAKE_APT_FAIL makes it fail with
# that message, for another reason. dpkg-query reports the packages in FAKE_MISSING as not
# installed and every other one as installed.
cat >apt-get <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_DIR/calls.txt"
calls=$(wc -l <"$FAKE_DIR/calls.txt")
if [ "$calls" -le "${FAKE_APT_LOCK_FAILURES:-0}" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
if [ -n "${FAKE_APT_FAIL:-}" ]; then
  echo -e "$FAKE_APT_FAIL" >&2
  exit 100
fi
exit 0
EOF
cat >dpkg-query <<'EOF'
#!/usr/bin/env bash
package=${!#}
case " ${FAKE_MISSING:-} " in
  *" $package "*) echo "dpkg-query: no packages found matching $package" >&2; exit 1 ;;
esac
printf 'install ok installed'
EOF
chmod +x apt-get dpkg-query

# hold_lock KIND NAME: starts a process that locks the file NAME.lock (KIND
# flock: with the flock tool; fcntl: with an fcntl lock, as dpkg and apt do)
# until the file release-NAME appears (20 seconds at the most), and waits
# until it holds the lock. Sets holder to its process id.
hold_lock() {
  local kind=$1 name=$2
  case "$kind" in
    flock)
      # -o: flock holds the lock itself, not the command it waits for.
      flock -o "$scratch/$name.lock" bash -c 'touch "$1"
        for ((i = 0; i < 200; i++)); do [ -e "$2" ] && exit 0; sleep 0.1; done' \
        _ "$scratch/held-$name" "$scratch/release-$name" &
      ;;
    fcntl)
      python3 -c '
import fcntl, os, sys, time
lock, held, release = sys.argv[1:4]
f = open(lock, "a")
fcntl.lockf(f, fcntl.LOCK_EX)
open(held, "w").close()
end = time.monotonic() + 20
while not os.path.exists(release) and time.monotonic() < end:
    time.sleep(0.1)
' "$scratch/$name.lock" "$scratch/held-$name" "$scratch/release-$name" &
      ;;
  esac
  holder=$!
  holders+=("$holder")
  wait_for_file "held-$name" || fail "$kind: the holder of $name.lock never took it"
}

# wait_for_file PATH [PATTERN]: waits up to 20 seconds until PATH exists
# (and holds a line matching PATTERN).
wait_for_file() {
  local i
  for ((i = 0; i < 200; i++)); do
    if [ -e "$1" ] && { [ -z "${2:-}" ] || grep -q -- "$2" "$1"; }; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# start_deps CASE [VAR=VALUE...]: runs deps.sh native in the background with
# the stand-ins, output in CASE.out, the exit status in CASE.status after it
# ends (bounded at 60 seconds); the arguments set or override its
# environment.
start_deps() {
  local case_name=$1
  shift
  rm -f calls.txt
  (
    env FAKE_DIR="$scratch" ORVANE_DEPS_APT_GET="$scratch/apt-get" \
      ORVANE_DEPS_DPKG_QUERY="$scratch/dpkg-query" ORVANE_DEPS_LOCKS="$scratch/none.lock" \
      ORVANE_DEPS_LOCK_WAIT=60 "$@" timeout 60 bash "$deps" native >"$case_name.out" 2>&1
    echo $? >"$case_name.status"
  ) &
  deps_job=$!
}

# finish_deps CASE: waits for deps.sh and sets status to its exit status.
finish_deps() {
  wait "$deps_job"
  status=$(cat "$1.status")
}

calls() { cat calls.txt 2>/dev/null; }

# --- Nothing missing: no apt-get, no wait, even with the lock held. ----------
hold_lock flock present
start_deps present ORVANE_DEPS_LOCKS="$scratch/present.lock" ORVANE_DEPS_LOCK_WAIT=3
finish_deps present
[ "$status" = 0 ] || fail "present: exit $status: $(cat present.out)"
[ ! -s calls.txt ] || fail "present: apt-get ran: $(calls)"
! grep -q waiting present.out || fail "present: it waited: $(cat present.out)"
touch release-present

# --- A package missing, a lock held then released: it waits, then installs. --
# The list also names a lock file that does not exist and one nobody holds.
for kind in flock fcntl; do
  hold_lock "$kind" "$kind"
  start_deps "$kind" FAKE_MISSING=zip \
    ORVANE_DEPS_LOCKS="$scratch/absent.lock:$scratch/none.lock:$scratch/$kind.lock"
  if ! wait_for_file "$kind.out" "waiting for the package manager's lock $scratch/$kind.lock"; then
    fail "$kind: it never said it waits for $kind.lock: $(cat "$kind.out")"
  fi
  grep -q "held by process $holder" "$kind.out" ||
    fail "$kind: the holder $holder is not named: $(cat "$kind.out")"
  [ ! -s calls.txt ] || fail "$kind: apt-get ran while the lock was held: $(calls)"
  touch "release-$kind"
  finish_deps "$kind"
  [ "$status" = 0 ] || fail "$kind: exit $status after the release: $(cat "$kind.out")"
  grep -q "locks are free; going on" "$kind.out" || fail "$kind: no word that it goes on: $(cat "$kind.out")"
  # apt-get update, then apt-get install of the missing package, each given
  # the time left to wait for dpkg's lock itself.
  if ! { [ "$(calls | wc -l)" = 2 ] &&
    calls | sed -n 1p | grep -qE '^-o DPkg::Lock::Timeout=[0-9]+ update' &&
    calls | sed -n 2p | grep -qE '^-o DPkg::Lock::Timeout=[0-9]+ install .* zip$'; }; then
    fail "$kind: apt-get calls: $(calls)"
  fi
done

# --- A lock never released within the limit: it stops, naming it. ------------
hold_lock flock stuck
start_deps stuck FAKE_MISSING="zip unzip" ORVANE_DEPS_LOCKS="$scratch/stuck.lock" \
  ORVANE_DEPS_LOCK_WAIT=2 ORVANE_DEPS_LOCK_REPORT=1
finish_deps stuck
[ "$status" = 1 ] || fail "stuck: exit $status: $(cat stuck.out)"
grep -q "gave up updating the package lists: the package manager's lock $scratch/stuck.lock is still held by process $holder" stuck.out ||
  fail "stuck: the message does not name the lock and its holder: $(cat stuck.out)"
grep -q "still waiting for $scratch/stuck.lock" stuck.out ||
  fail "stuck: no line saying it still waits: $(cat stuck.out)"
grep -q "ORVANE_DEPS_LOCK_WAIT" stuck.out || fail "stuck: no word on how to wait longer: $(cat stuck.out)"
[ ! -s calls.txt ] || fail "stuck: apt-get ran: $(calls)"
touch release-stuck

# --- apt-get itself failing: for a lock taken after the look, or otherwise. --
# A lock file apt-get may not open is no lock held: waiting would not help.
not_root='E: Could not open lock file /var/lib/apt/lists/lock - open (13: Permission denied)\nE: Unable to lock directory /var/lib/apt/lists/'
# case: lock failures, other failure, limit, expected exit, expected calls,
# expected output
apt_cases=(
  "1||60|0|3|waiting for the package manager's lock /var/lib/dpkg/lock-frontend"
  "1000||1|1|*|gave up updating the package lists: the package manager's lock /var/lib/dpkg/lock-frontend is still held by process 4242"
  "0|E: Unable to locate package zip|5|1|1|Unable to locate package zip"
  "0|$not_root|5|1|1|updating the package lists failed"
)
n=0
for apt_case in "${apt_cases[@]}"; do
  IFS='|' read -r lock_failures fake_fail limit want_status want_calls want_text <<<"$apt_case"
  n=$((n + 1))
  start_deps "apt$n" FAKE_MISSING=zip FAKE_APT_LOCK_FAILURES="$lock_failures" \
    FAKE_APT_FAIL="$fake_fail" ORVANE_DEPS_LOCK_WAIT="$limit"
  finish_deps "apt$n"
  [ "$status" = "$want_status" ] || fail "apt case $n: exit $status, wanted $want_status: $(cat "apt$n.out")"
  grep -qF -- "$want_text" "apt$n.out" || fail "apt case $n: no \"$want_text\": $(cat "apt$n.out")"
  if [ "$want_calls" != "*" ] && [ "$(calls | wc -l)" != "$want_calls" ]; then
    fail "apt case $n: apt-get ran $(calls | wc -l) times, wanted $want_calls: $(calls)"
  fi
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "deps.sh lock checks passed"
