#!/usr/bin/env python3
"""End-to-end tests of the POSIX launcher against hostile surroundings.

A FIFO or a device where the user's files should be, a launcher folder whose
name is not valid UTF-8, and a temporary folder that other users may write
to. Each run is bounded by a subprocess timeout: a launcher that blocks
fails the test instead of hanging the suite.

Usage: hostile_inputs_e2e.py --bin DIR [unittest args]
"""
import os
import stat
import subprocess
import time
import zipfile

from e2e_support import ARGS, LauncherCase, main, program

FAILURE_HEAD = "An unhandled exception occurred at $"
# A folder named in Latin-1: "café" with é as the single byte 0xE9. Python
# carries the byte in a str as the surrogate U+DCE9.
LATIN1_NAME = os.fsdecode(b"caf\xe9")


class HostileCase(LauncherCase):
    """Checks of what a launcher wrote and how it failed, to the byte."""

    def failure_line(self):
        """The class and message line of the failure text: the POSIX failure
        box writes its caption "Error" and the text to standard error."""
        lines = self.stderr.split("\n")
        self.assertIn("Error", lines, self.stderr)
        text = lines[lines.index("Error") + 1:]
        self.assertGreaterEqual(len(text), 2, self.stderr)
        self.assertTrue(text[0].startswith(FAILURE_HEAD), self.stderr)
        return text[1]

    def assert_failure(self, class_name, message_part):
        line = self.failure_line()
        self.assertTrue(line.startswith(class_name + " : "), line)
        self.assertIn(message_part, line)

    def tree(self):
        """Every entry under the scratch folder, with what identifies its
        contents: bytes of a file, the target of a link, the kind otherwise.
        The launchers' lock file beside the work folder is left out: it is
        made once and stays, empty."""
        found = {}
        for root, dirs, files in os.walk(self.scratch):
            for name in dirs + files:
                path = os.path.join(root, name)
                if path == self.work + ".lock":
                    continue
                relative = os.path.relpath(path, self.scratch)
                mode = os.lstat(path).st_mode
                if stat.S_ISLNK(mode):
                    found[relative] = ("link", os.readlink(path))
                elif stat.S_ISREG(mode):
                    with open(path, "rb") as f:
                        found[relative] = ("file", f.read())
                else:
                    found[relative] = ("kind", stat.S_IFMT(mode))
        return found

    def write_user_files(self, skip=()):
        """The user's dictionary and translation table, except those named."""
        if "dictheo.zip" not in skip:
            with zipfile.ZipFile(os.path.join(self.home, "dictheo.zip"), "w") as z:
                z.writestr("a.orvfg", b"the user's figure")
        if "trad_dyn.csv" not in skip:
            with open(os.path.join(self.home, "trad_dyn.csv"), "w") as f:
                f.write("hello;bonjour\n")


def make_fifo(path):
    os.mkfifo(path)


def link_to_zero(path):
    os.symlink("/dev/zero", path)


class SpecialUserFiles(HostileCase):
    """A FIFO or a device named like a user file fails the run at once, with
    the open error naming it, and is left as it is."""

    CASES = [
        # label, name in L, how to make it, whether a writer holds it open
        ("FIFO as the dictionary", "dictheo.zip", make_fifo, False),
        ("FIFO with a silent writer as the dictionary", "dictheo.zip", make_fifo, True),
        ("FIFO as the translation table", "trad_dyn.csv", make_fifo, False),
        ("link to /dev/zero as the dictionary", "dictheo.zip", link_to_zero, False),
        ("link to /dev/zero as the translation table", "trad_dyn.csv", link_to_zero, False),
    ]

    def test_fifos_and_devices_in_the_launcher_folder(self):
        for label, name, make, held in self.CASES:
            with self.subTest(label):
                self.check(name, make, held)

    def check(self, name, make, held):
        for entry in os.listdir(self.home):
            os.remove(os.path.join(self.home, entry))
        self.write_user_files(skip=(name,))
        special = os.path.join(self.home, name)
        make(special)
        writer = os.open(special, os.O_RDWR | os.O_NONBLOCK) if held else None
        try:
            before = self.tree()
            self.assertEqual(self.run_launcher(), 217, self.stderr)
        finally:
            if writer is not None:
                os.close(writer)
        self.assert_failure("EFOpenError", 'Unable to open file "' + self.home)
        self.assertIn(name + '"', self.failure_line())
        self.assertFalse(os.path.exists(self.work), "the work folder is removed")
        self.assertEqual(self.tree(), before,
                         "nothing is written, and the user's entries stay as they were")


class Latin1LauncherFolder(HostileCase):
    """Launcher and temporary folders under a name that is not valid UTF-8,
    beside a folder whose name is the same with "?" in place of the byte:
    the byte reaches the system unchanged on every path."""

    def setUp(self):
        super().setUp()
        self.sibling = os.path.join(self.scratch, "caf?")
        for folder in ("home", "temp"):
            os.makedirs(os.path.join(self.sibling, folder))
        self.place_folders(os.path.join(self.scratch, LATIN1_NAME))

    def sibling_entries(self):
        return sorted(os.path.relpath(os.path.join(root, name), self.sibling)
                      for root, dirs, files in os.walk(self.sibling) for name in dirs + files)

    def test_results_come_back_into_the_same_folder(self):
        self.write_user_files()
        # The figure the application adds is named in Latin-1 too: the
        # dictionary folder's listing hands the name on as it is.
        figure = os.fsdecode(b"figur\xe9.orvfg")
        self.assertEqual(self.run_launcher(env={"ORVANE_STAND_IN_FIGURE": figure}), 0, self.stderr)
        with open(self.record_path, encoding="utf-8", errors="surrogateescape") as f:
            record = f.read()
        self.assertIn("csv=hello;bonjour\n", record, "the translation table was brought in")
        self.assertIn("entry=dictheo/a.orvfg\n", record, "the user's dictionary was brought in")
        with zipfile.ZipFile(os.path.join(self.home, "dictheo.zip")) as z:
            self.assertIsNone(z.testzip())
            # Names without the UTF-8 flag are read as code page 437.
            self.assertEqual(sorted(name.encode("cp437") for name in z.namelist()),
                             [b"a.orvfg", b"figur\xe9.orvfg"])
        self.assertTrue(os.path.exists(os.path.join(self.home, "trad_dyn.pl")))
        self.assertEqual(self.sibling_entries(), ["home", "temp"], "nothing went to caf?")
        self.assertFalse(os.path.exists(self.work))
        self.assertEqual(self.stderr, "")

    def test_failure_text_names_the_folder_by_its_own_bytes(self):
        os.mkfifo(os.path.join(self.home, "dictheo.zip"))
        self.assertEqual(self.run_launcher(), 217, self.stderr)
        self.assertIn(b'Unable to open file "' + os.fsencode(self.home), self.stderr_bytes)
        self.assertFalse(os.path.exists(self.work))


class UnsafeTemporaryFolder(HostileCase):
    """A temporary folder that others may write to without the sticky bit
    would let them replace the work folder while the application runs."""

    REFUSED = [0o777, 0o775, 0o703]
    ACCEPTED = [0o1777, 0o1770, 0o755]

    def test_refused_before_anything_is_written(self):
        self.write_user_files()
        for mode in self.REFUSED:
            with self.subTest(oct(mode)):
                os.chmod(self.temp, mode)
                before = self.tree()
                self.assertEqual(self.run_launcher(), 217, self.stderr)
                self.assert_failure("EInOutError", 'Temporary folder "%s" is unsafe: other users '
                                    'may write to it and it has no sticky bit' % self.temp)
                self.assertEqual(self.tree(), before, "nothing is written anywhere")

    def test_sticky_or_closed_folders_are_used(self):
        self.write_user_files()
        for mode in self.ACCEPTED:
            with self.subTest(oct(mode)):
                os.chmod(self.temp, mode)
                self.assertEqual(self.run_launcher(), 0, self.stderr)
                self.assertTrue(os.path.exists(self.record_path), "the application ran")
                self.assertFalse(os.path.exists(self.work))
                os.remove(self.record_path)

    def test_work_folder_open_to_others_is_closed_before_the_set_up(self):
        os.makedirs(self.work)
        os.chmod(self.work, 0o755)
        # The stand-in waits, so that the work folder can be looked at while
        # the application runs.
        release = os.path.join(self.scratch, "release")
        run = subprocess.Popen([program("orvane-launcher")], cwd=self.home,
                               env=self.launcher_environment({"ORVANE_STAND_IN_WAIT_FOR": release}),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            inner = os.path.join(self.work, "orvane.exe")
            while run.poll() is None and not os.path.exists(inner):
                time.sleep(0.01)
            self.assertTrue(os.path.exists(inner), "the application was not unpacked")
            self.assertEqual(stat.S_IMODE(os.stat(self.work).st_mode), 0o700)
            open(release, "w").close()
            _, err = run.communicate(timeout=ARGS.timeout)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        self.assertEqual(run.returncode, 0, err.decode(errors="replace"))
        self.assertFalse(os.path.exists(self.work))


class QuoteInTheTemporaryFolder(HostileCase):
    """TEMP=/shared/my"tmp: the inner application is the one in W, never a
    program at a path the quote would make of it (/shared/mytmp/...), which
    another user might create in a shared folder."""

    def setUp(self):
        super().setUp()
        self.place_folders(os.path.join(self.scratch, 'my"tmp'))
        self.decoy = os.path.join(self.scratch, "mytmp", "temp", "orvane42")
        os.makedirs(self.decoy)
        with open(os.path.join(self.decoy, "orvane.exe"), "w") as f:
            f.write("#!/bin/sh\necho decoy > '%s'\n" % os.path.join(self.scratch, "decoy-ran"))
        os.chmod(os.path.join(self.decoy, "orvane.exe"), 0o755)

    def test_the_application_in_the_work_folder_runs(self):
        self.write_user_files()
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "decoy-ran")))
        with open(self.record_path, encoding="utf-8", errors="replace") as f:
            self.assertIn("entry=dictheo/a.orvfg\n", f.read())
        self.assertFalse(os.path.exists(self.work))


if __name__ == "__main__":
    main()
