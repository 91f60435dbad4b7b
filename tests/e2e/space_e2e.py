#!/usr/bin/env python3
"""A temporary folder too full for the set-up: the launcher ends with exit
code 217 before it writes anything, saying how much room it needs and how
much is free (in MB, one decimal), which folder, that nothing changed and
what to do; with room to spare beyond the margin, the run succeeds.

The room needed is counted here on its own, from the payload with zipfile,
in the launcher's terms: the most the set-up's files take at any moment
(the payload file beside its contents; the run-time unpacked beside its
archive; everything at the end, the user's dictionary over the default
one), each file in whole blocks, plus 5 % and 1 MiB.

TooSmallFileSystem mounts a small tmpfs as the temporary folder (root only,
skipped elsewhere). CappedSpace lowers the free space the launcher sees
through the fault launcher's seam instead, on either system, to the byte:
one byte short is refused, the exact figure runs. A bundle made by an
orvane-zip from before the facts (their slot left zero) still runs, the
run-time then left out of the count.
"""
import io
import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import ARGS, LauncherCase, main, program, system_path  # noqa: E402

MIB = 1024 * 1024
FACTS_SLOT = b"ORVFCTSA"
FACTS_SIZE = 48


def room(size, block):
    return (size + block - 1) // block * block if block else size


def room_at_most(total, count, block):
    """The most `count` files of `total` bytes take in whole blocks."""
    return (total + count * (block - 1)) // block * block if block else total


def files_of(archive_bytes):
    with zipfile.ZipFile(io.BytesIO(archive_bytes)) as z:
        return [i.file_size for i in z.infolist() if not i.filename.endswith("/")]


def needed_room(payload, home, block, carried=True):
    """What the launcher asks for to set up from `home`, in bytes."""
    with open(payload, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        by_name = {i.filename.lower(): i for i in z.infolist()}
        entries = sum(room(i.file_size, block) for i in z.infolist()
                      if not i.filename.endswith("/"))
        runtime_archive = room(by_name["yap.zip"].file_size, block)
        default_archive = room(by_name["dictheo.zip"].file_size, block)
        runtime_files = files_of(z.read(by_name["yap.zip"]))
        default_files = files_of(z.read(by_name["dictheo.zip"]))
    runtime = room_at_most(sum(runtime_files), len(runtime_files), block) if carried else 0
    user = os.path.join(home, "dictheo.zip")
    if os.path.exists(user):
        dictionary_archive = room(os.path.getsize(user), block)
        with open(user, "rb") as f:
            dictionary = sum(room(size, block) for size in files_of(f.read()))
    else:
        dictionary_archive = default_archive
        dictionary = (room_at_most(sum(default_files), len(default_files), block)
                      if carried else 0)
    table = os.path.join(home, "trad_dyn.csv")
    translation_table = room(os.path.getsize(table), block) if os.path.exists(table) else 0
    peak = max(room(len(data), block) + entries,
               entries + runtime,
               entries + runtime + dictionary_archive + dictionary + translation_table
               - runtime_archive - default_archive)
    return peak + peak // 20 + MIB


def megabytes(size, round_up):
    tenths = (size * 10 + MIB - 1) // MIB if round_up else size * 10 // MIB
    return "%d.%d" % (tenths // 10, tenths % 10)


class SpaceCase(LauncherCase):
    def give_user_files(self):
        with zipfile.ZipFile(os.path.join(self.home, "dictheo.zip"), "w") as z:
            for n in range(30):
                z.writestr("fig%02d.orvfg" % n, b"figure %d " % n * (50 * n + 1))
        with open(os.path.join(self.home, "trad_dyn.csv"), "wb") as f:
            f.write(b"mot;word\n" * 500)

    def snapshot(self, folder):
        """Every file under the folder with its bytes."""
        found = {}
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                found[os.path.relpath(path, folder)] = self.read(path)
        return found

    def assert_refused(self, code, needed, free, home_before):
        self.assertEqual(code, 217, self.stderr)
        self.assert_failure_text("EInOutError", "has too little free space")
        text, complete = self.failure_boxes()
        self.assertIn('"%s' % system_path(self.temp), text)
        self.assertIn("it needs %s MB, and %s MB are free on its disk" % (
            megabytes(needed, True), megabytes(free, False)), text)
        # Wine's trace may cut a long text short: the rest is checked where
        # it is whole.
        if complete:
            for part in ("Nothing of yours was changed", '"%s' % system_path(self.home),
                         "set TEMP to a folder"):
                self.assertIn(part, text)
        self.assert_only_lock_files()
        self.assertEqual(self.snapshot(self.home), home_before)
        self.assertFalse(os.path.exists(self.record_path), "the application did not start")

    def assert_ran(self, code):
        self.assertEqual(code, 0, self.failure_text_of(self.stderr))
        self.assertTrue(os.path.exists(os.path.join(self.home, "trad_dyn.pl")))
        self.assert_only_lock_files()

    def assert_only_lock_files(self):
        """The lock file, empty (and on Windows a file of its own for each of
        its slots), is all a run ever leaves in TEMP."""
        left = os.listdir(self.temp)
        self.assertIn("orvane42.lock", left)
        self.assertLessEqual(set(left), {"orvane42.lock", "orvane42.lock.0", "orvane42.lock.1"})
        for name in left:
            self.assertEqual(os.path.getsize(os.path.join(self.temp, name)), 0, name)


class TooSmallFileSystem(SpaceCase):
    """A tmpfs as the temporary folder: 512 KiB, clearly too small; 16 MiB,
    room to spare."""

    def setUp(self):
        if ARGS.windows:
            self.skipTest("a mounted file system is a POSIX matter")
        if os.geteuid() != 0 or shutil.which("mount") is None:
            self.skipTest("mounting a tmpfs needs root")
        super().setUp()
        self.mounted = False

    def mount(self, size):
        # Closed to others, as a user's own temporary folder is.
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size,
                                 "orvane-space-test", self.temp], capture_output=True)
        if result.returncode != 0:
            self.skipTest("mount refused: %s" % result.stderr.decode(errors="replace").strip())
        self.mounted = True

    def tearDown(self):
        if self.mounted:
            subprocess.run(["umount", self.temp], check=True)
        super().tearDown()

    def test_refused_before_anything_is_written(self):
        self.mount("512k")
        self.give_user_files()
        before = self.snapshot(self.home)
        volume = os.statvfs(self.temp)
        needed = needed_room(ARGS.payload, self.home, volume.f_frsize)
        free = volume.f_bavail * volume.f_frsize
        self.assertGreater(needed, free)
        self.assert_refused(self.run_launcher("a.orv"), needed, free, before)

    def test_room_to_spare_runs(self):
        self.mount("16m")
        self.give_user_files()
        self.assertLess(needed_room(ARGS.payload, self.home, os.statvfs(self.temp).f_frsize),
                        16 * MIB)
        self.assert_ran(self.run_launcher("a.orv"))


class CappedSpace(SpaceCase):
    """The fault launcher's cap on the free space: the check to the byte."""

    launcher = "orvane-launcher-faults"

    def block_size(self):
        # Wine gives its drives the host's block size as their cluster size.
        return os.statvfs(self.temp).f_frsize

    def run_with_space(self, space, launcher=None):
        return self.run_launcher("a.orv", launcher=launcher,
                                 env={"ORVANE_FAULT_SPACE": str(space)})

    def test_one_byte_short_is_refused_and_the_exact_figure_runs(self):
        for with_user_files in (False, True):
            with self.subTest(user_files=with_user_files):
                if with_user_files:
                    self.give_user_files()
                needed = needed_room(ARGS.payload, self.home, self.block_size())
                if os.path.exists(self.record_path):
                    os.remove(self.record_path)
                before = self.snapshot(self.home)
                self.assert_refused(self.run_with_space(needed - 1), needed, needed - 1, before)
                self.assert_ran(self.run_with_space(needed))

    def test_bundle_without_carried_facts_runs_counting_no_run_time(self):
        bundled = os.path.join(self.scratch, "bundled" + (".exe" if ARGS.windows else ""))
        runner = [ARGS.runner] if ARGS.windows else []
        subprocess.run(runner + [program("orvane-zip"), "bundle",
                                 system_path(program(self.launcher)), system_path(ARGS.payload),
                                 system_path(bundled)],
                       check=True, capture_output=True, env=dict(os.environ, WINEDEBUG="-all"))
        # As an orvane-zip from before the facts leaves it: the slot zero.
        with open(bundled, "rb") as f:
            data = bytearray(f.read())
        # The frame, not the signature alone: the launcher's code holds it too.
        frame = re.search(re.escape(FACTS_SLOT) + b".{%d}ORVFCEND" % FACTS_SIZE, data, re.S)
        self.assertIsNotNone(frame)
        at = frame.start() + len(FACTS_SLOT)
        self.assertNotEqual(bytes(data[at:at + FACTS_SIZE]), bytes(FACTS_SIZE))
        data[at:at + FACTS_SIZE] = bytes(FACTS_SIZE)
        with open(bundled, "wb") as f:
            f.write(data)
        os.chmod(bundled, 0o755)
        checked = subprocess.run(runner + [program("orvane-zip"), "check-payload",
                                           system_path(bundled)],
                                 capture_output=True, env=dict(os.environ, WINEDEBUG="-all"))
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn(b"unpacked sizes: not carried", checked.stdout)

        needed = needed_room(ARGS.payload, self.home, self.block_size(), carried=False)
        before = self.snapshot(self.home)
        self.assert_refused(self.run_with_space(needed - 1, bundled), needed, needed - 1, before)
        self.assert_ran(self.run_with_space(needed, bundled))


if __name__ == "__main__":
    main(extra_options=[("--payload", str, None, "the demo payload the launchers carry")])
