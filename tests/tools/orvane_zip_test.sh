#!/usr/bin/env bash
# orvane-zip from the outside: list format, extract, create, the one-line
# failure report with exit 1 (also for a FIFO or a device in place of a
# file), --help and --version on standard output with exit 0, and the usage
# on standard error with exit 2 on usage errors.
# Usage: orvane_zip_test.sh PATH-TO-ORVANE-ZIP
set -uo pipefail

tool=${1:?usage: orvane_zip_test.sh PATH-TO-ORVANE-ZIP}
fixtures=$(cd "$(dirname "$0")/../zip/fixtures" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_status WANT COMMAND...: runs the command, keeping its output in
# out.txt and err.txt, and checks its exit status.
expect_status() {
  local want=$1
  shift
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = "$want" ] || fail "exit $got, wanted $want: $* ($(head -c 300 err.txt))"
}

printf 'hello\n' >small.txt
seq 1 5000 >numbers.txt
mkdir -p sub
printf 'inner' >sub/inner.bin

# create: bare names, one entry per file, in order.
expect_status 0 "$tool" create made.zip small.txt "$scratch/numbers.txt" sub/inner.bin

# list: name, size, compressed size, method, CRC-32 (8 lower-case hex digits).
expect_status 0 "$tool" list made.zip
line_format=$'^[^\t]+\t[0-9]+\t[0-9]+\t[0-9]+\t[0-9a-f]{8}$'
[ "$(wc -l <out.txt)" = 3 ] || fail "list printed $(wc -l <out.txt) lines, wanted 3"
while IFS= read -r line; do
  [[ $line =~ $line_format ]] || fail "list line not in the format: $line"
done <out.txt
[ "$(cut -f1 out.txt | tr '\n' ' ')" = "small.txt numbers.txt inner.bin " ] ||
  fail "list names: $(cut -f1 out.txt | tr '\n' ' ')"
crc_small=$(python3 -c 'import zlib; print("%08x" % zlib.crc32(open("small.txt","rb").read()))')
grep -qx $'small.txt\t6\t6\t0\t'"$crc_small" out.txt || fail "list line of small.txt: $(head -1 out.txt)"
numbers_size=$(wc -c <numbers.txt)
grep -q $'^numbers.txt\t'"$numbers_size"$'\t[0-9]*\t8\t' out.txt || fail "numbers.txt not deflated"

# extract: byte-identical files.
expect_status 0 "$tool" extract made.zip out
cmp -s small.txt out/small.txt || fail "small.txt differs after extract"
cmp -s numbers.txt out/numbers.txt || fail "numbers.txt differs after extract"
cmp -s sub/inner.bin out/inner.bin || fail "inner.bin differs after extract"

# A peer can read what create wrote.
if command -v unzip >/dev/null; then
  unzip -tq made.zip >/dev/null 2>&1 || fail "unzip -t rejects the created archive"
fi

# A peer's archive lists its folder entries and extracts with them.
if command -v zip >/dev/null; then
  zip -qr peer.zip sub
  expect_status 0 "$tool" list peer.zip
  grep -q $'^sub/\t0\t0\t0\t00000000$' out.txt || fail "folder entry sub/ not listed"
  expect_status 0 "$tool" extract peer.zip peer_out
  cmp -s sub/inner.bin peer_out/sub/inner.bin || fail "peer archive extract differs"
fi

# Failures: one line CLASSNAME: MESSAGE on stderr, exit 1.
printf 'not a zip archive at all' >corrupt.zip
for command in list extract; do
  if [ $command = list ]; then
    expect_status 1 "$tool" list corrupt.zip
  else
    expect_status 1 "$tool" extract corrupt.zip corrupt_out
  fi
  [ "$(cat err.txt)" = "EZipError: Corrupt ZIP file corrupt.zip" ] || fail "$command report: $(cat err.txt)"
  [ "$(wc -l <err.txt)" = 1 ] || fail "$command report is not one line"
done
expect_status 1 "$tool" list missing.zip
[ "$(cat err.txt)" = 'EFOpenError: Unable to open file "missing.zip"' ] || fail "open report: $(cat err.txt)"
expect_status 1 "$tool" create never.zip missing.txt
grep -qx 'EFOpenError: Unable to open file "missing.txt"' err.txt || fail "create report: $(cat err.txt)"

# A FIFO (with no writer, or with one that never writes) or a link to
# /dev/zero is no archive and no file to add: the tool fails at once with the
# open error, where reading one would wait for good. timeout bounds a run
# that would hang (its exit 124 then fails the check).
mkfifo fifo.zip held.zip
ln -s /dev/zero zero.zip
exec 3<>held.zip
for special in fifo.zip held.zip zero.zip; do
  for command in list extract create; do
    case $command in
      list) expect_status 1 timeout 20 "$tool" list $special ;;
      extract) expect_status 1 timeout 20 "$tool" extract $special special_out ;;
      create) expect_status 1 timeout 20 "$tool" create from_special.zip small.txt $special ;;
    esac
    [ "$(cat err.txt)" = "EFOpenError: Unable to open file \"$special\"" ] ||
      fail "$command $special report: $(cat err.txt)"
  done
done
exec 3>&-
[ -p fifo.zip ] && [ -p held.zip ] && [ -L zero.zip ] || fail "the special entries were changed"
[ ! -e special_out ] || [ -z "$(ls -A special_out)" ] || fail "extract wrote from a special entry"

# Crafted archives are refused before anything is written. The time limit
# only keeps a failing check from filling the disk with an overlap bomb.
expect_refused() {
  local archive=$1 want=$2
  cp "$fixtures/$archive" .
  expect_status 1 timeout 60 "$tool" extract "$archive" hostile_out
  [ "$(cat err.txt)" = "$want" ] || fail "extract $archive report: $(cat err.txt)"
  [ ! -e hostile_out ] || fail "extract $archive wrote $(find hostile_out | head -3)"
  rm -rf hostile_out
}
expect_refused overlapped-entries.zip \
  'EZipError: Entry "bomb-001" overlaps another entry or the central directory'
expect_refused zip64-end-record.zip 'EZipError: Unsupported ZIP64 archive zip64-end-record.zip'
expect_refused zip64-local-sizes.zip 'EZipError: Unsupported ZIP64 archive zip64-local-sizes.zip'
# Listing an overlap bomb writes nothing and shows every name.
expect_status 0 "$tool" list overlapped-entries.zip
[ "$(wc -l <out.txt)" = 100 ] || fail "list of the overlap bomb: $(wc -l <out.txt) lines"

# Every cut of a valid archive fails cleanly (exit 1), never by a crash.
size=$(wc -c <made.zip)
for cut in 0 1 21 22 30 $((size / 2)) $((size - 23)) $((size - 1)); do
  head -c "$cut" made.zip >cut.zip
  expect_status 1 "$tool" extract cut.zip cut_out
done

# Usage errors: exit 2 with the usage text.
expect_status 2 "$tool"
expect_status 2 "$tool" list
expect_status 2 "$tool" list a.zip b.zip
expect_status 2 "$tool" extract made.zip
expect_status 2 "$tool" create only.zip
expect_status 2 "$tool" frobnicate made.zip
expect_status 2 "$tool" check-payload
expect_status 2 "$tool" bundle launcher payload.zip
expect_status 2 "$tool" bundle --no-check launcher payload.zip
grep -q '^usage: orvane-zip' err.txt || fail "no usage text on a usage error"
[ ! -s out.txt ] || fail "a usage error printed on standard output: $(head -c 200 out.txt)"
expect_status 2 "$tool" --help extra
expect_status 2 "$tool" --version extra

# Asked for: the usage or the version on standard output, nothing on error.
expect_status 0 "$tool" --help
grep -q '^usage: orvane-zip' out.txt || fail "--help printed no usage: $(head -c 200 out.txt)"
grep -q 'check-payload' out.txt || fail "--help lacks check-payload"
[ ! -s err.txt ] || fail "--help wrote on standard error: $(cat err.txt)"
expect_status 0 "$tool" --version
grep -Eqx 'orvane-zip [0-9]+\.[0-9]+\.[0-9]+' out.txt || fail "--version printed: $(cat out.txt)"
[ ! -s err.txt ] || fail "--version wrote on standard error: $(cat err.txt)"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "orvane-zip: all checks passed"
