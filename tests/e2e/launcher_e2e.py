#!/usr/bin/env python3
"""End-to-end tests of the launcher executable: first runs, folders with
characters outside any code page, a work folder left behind, arguments,
hostile dictionaries and failures.

Usage: launcher_e2e.py --bin DIR [--windows --runner WINE] [unittest args]
"""
import os
import shutil
import zipfile

from e2e_support import (ARGS, DEFAULT_FIGURES, TOP_LEVEL, LauncherCase, main, program,
                         raw_archive, system_path)


class FirstRun(LauncherCase):
    def test_without_user_files_uses_the_default_dictionary_and_creates_no_archive(self):
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        rec = self.record()
        top = {e for e in rec.entries if "/" not in e and e not in ("orvane-ready", "orvane-names")}
        self.assertEqual(top, TOP_LEVEL)
        self.assertIn("Yap/bin/yap.exe", rec.entries)
        self.assertIn("Yap/share/INDEX.pl", rec.entries)
        self.assertIn("Yap/share/icon_address.pl", rec.entries)
        self.assertIn("Yap/share/swi/", rec.entries)
        self.assertEqual({e[len("dictheo/"):] for e in rec.entries
                          if e.startswith("dictheo/") and e != "dictheo/"}, DEFAULT_FIGURES)
        self.assertNotIn("trad_dyn.csv", rec.entries)
        self.assertEqual(rec.csv, "(none)")
        self.assertEqual(rec.argc, 0)
        self.assertTrue(os.path.exists(os.path.join(self.home, "trad_dyn.pl")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "dictheo.zip")))
        self.assertFalse(os.path.exists(self.work), "the work folder is removed")
        self.assert_no_failure_text()

    def test_with_user_files_brings_them_in_and_repacks_the_dictionary(self):
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"a.orvfg": b"alpha" * 100, "b.orvfg": os.urandom(300)})
        with open(os.path.join(self.home, "trad_dyn.csv"), "w") as f:
            f.write("hello;bonjour\n")
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        rec = self.record()
        self.assertEqual({e for e in rec.entries if e.startswith("dictheo/") and e != "dictheo/"},
                         {"dictheo/a.orvfg", "dictheo/b.orvfg"})
        self.assertIn("trad_dyn.csv", rec.entries)
        self.assertEqual(rec.csv, "hello;bonjour\n")
        self.assertEqual(sorted(self.names_in(user_zip)), ["a.orvfg", "b.orvfg", "run.orvfg"])
        with zipfile.ZipFile(user_zip) as z:
            self.assertEqual(z.read("a.orvfg"), b"alpha" * 100)
        pl = self.read(os.path.join(self.home, "trad_dyn.pl")).decode()
        self.assertIn("trad('hello;bonjour').", pl)
        self.assertFalse(os.path.exists(self.work))
        self.assertFalse(os.path.exists(user_zip + ".new"))

    def test_dictionary_emptied_by_the_application_keeps_the_old_archive(self):
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"a.orvfg": b"alpha"})
        before = self.read(user_zip)
        self.assertEqual(self.run_launcher(env={"ORVANE_STAND_IN_EMPTY_DICTIONARY": "1"}), 0,
                         self.stderr)
        self.assertEqual(self.read(user_zip), before)

    def test_translations_replace_an_earlier_file(self):
        with open(os.path.join(self.home, "trad_dyn.pl"), "w") as f:
            f.write("old\n")
        self.assertEqual(self.run_launcher("arg"), 0, self.stderr)
        self.assertIn("argument('arg').", self.read(os.path.join(self.home, "trad_dyn.pl")).decode())


class NonAsciiFolders(LauncherCase):
    """Launcher and temporary folders whose names hold characters outside
    any single ANSI code page ("ü" and "ß" are in 1252, "Ş" is not, "日本"
    needs a double-byte one)."""

    FOLDER = "Grüße Şule 日本"

    def setUp(self):
        super().setUp()
        self.place_folders(os.path.join(self.scratch, self.FOLDER))

    def test_first_run_brings_the_results_back(self):
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"a.orvfg": b"alpha"})
        with open(os.path.join(self.home, "trad_dyn.csv"), "w") as f:
            f.write("Straße;rue\n")
        self.assertEqual(self.run_launcher("word"), 0, self.stderr)
        rec = self.record()
        self.assertEqual(rec.args, ["word"])
        self.assertIn("brindle.dll", rec.entries)
        self.assertEqual(rec.csv, "Straße;rue\n")
        self.assertEqual(sorted(self.names_in(user_zip)), ["a.orvfg", "run.orvfg"])
        self.assertTrue(os.path.exists(os.path.join(self.home, "trad_dyn.pl")))
        self.assertFalse(os.path.exists(self.work))
        self.assert_no_failure_text()


class LeftBehind(LauncherCase):
    """A work folder that a run left behind: the launcher was killed while the
    application ran, or its set-up was cut short."""

    def leave_work_folder(self, figure="killed.orvfg"):
        """A run whose launcher is killed while the application runs: W stays,
        ready, holding what the application changed."""
        self.run_launcher("first argument", env={"ORVANE_STAND_IN_KILL_LAUNCHER": "1",
                                                 "ORVANE_STAND_IN_FIGURE": figure})
        self.assertTrue(os.path.exists(os.path.join(self.work, "orvane-ready")),
                        "the killed run left its work folder")
        os.remove(self.record_path)

    def test_next_run_from_the_same_folder_returns_what_the_killed_run_left(self):
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"old.orvfg": b"old"})
        before = self.read(user_zip)
        self.leave_work_folder()
        self.assertEqual(self.read(user_zip), before, "the killed run returned nothing")
        self.assertEqual(self.run_launcher("handed on too"), 0, self.stderr)
        rec = self.record()
        self.assertEqual(rec.args, ["handed on too"], "taken up, and the argument still goes on")
        self.assertIn("dictheo/killed.orvfg", rec.entries, "the work folder was taken up again")
        self.assertEqual(sorted(self.names_in(user_zip)),
                         ["killed.orvfg", "old.orvfg", "run.orvfg"])
        self.assertTrue(os.path.exists(os.path.join(self.home, "trad_dyn.pl")))
        self.assertFalse(os.path.exists(self.work))

    def test_a_default_dictionary_never_replaces_the_users_archive(self):
        # W holds a dictionary unpacked from the payload's default (the user
        # had no archive when it was set up), which the killed run changed;
        # one appeared in L since. The killed run's dictionary goes beside
        # it as a kept copy, and W is set up afresh from the user's archive.
        self.leave_work_folder()
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"mine.orvfg": b"the user's own figure"})
        self.assertEqual(self.run_launcher("handed on"), 217, self.stderr)
        self.assertEqual(self.record().args, ["handed on"], "set up afresh")
        self.assertEqual(sorted(self.names_in(user_zip)), ["mine.orvfg", "run.orvfg"])
        kept = [n for n in os.listdir(self.home) if n.startswith("dictheo (kept ")]
        self.assertEqual(len(kept), 1, os.listdir(self.home))
        self.assertIn("killed.orvfg", self.names_in(os.path.join(self.home, kept[0])))
        self.assert_failure_text("EInOutError", "were kept in")
        self.assertFalse(os.path.exists(self.work))

    def test_a_replaced_user_archive_keeps_the_killed_runs_results_aside(self):
        # The killed run's dictionary never replaces an archive the user
        # replaced since; it is kept beside it, where the user works, and the
        # run says where.
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"old.orvfg": b"old"})
        self.leave_work_folder()
        self.make_archive(user_zip, {"restored.orvfg": b"from a backup"})
        self.assertEqual(self.run_launcher("handed on"), 217, self.stderr)
        self.assertEqual(self.record().args, ["handed on"], "set up afresh")
        self.assertEqual(sorted(self.names_in(user_zip)), ["restored.orvfg", "run.orvfg"])
        self.assert_failure_text("EInOutError", "were kept in")
        kept = [n for n in os.listdir(self.home) if n.startswith("dictheo (kept ")]
        self.assertEqual(len(kept), 1, "one kept copy")
        if not ARGS.windows:  # Wine's trace of the box holds the text, its paths in Windows form
            self.assertIn(os.path.join(self.home, kept[0]), self.stderr.replace("\\", "/"))
        self.assertEqual(sorted(self.names_in(os.path.join(self.home, kept[0]))),
                         ["killed.orvfg", "old.orvfg"])
        self.assertEqual([n for n in os.listdir(os.path.dirname(self.work))
                          if n.startswith("orvane42.kept.")], [], "nothing kept in TEMP")
        self.assertFalse(os.path.exists(self.work))

    def test_another_folders_work_folder_goes_back_there_first(self):
        other = os.path.join(self.scratch, "other")
        os.makedirs(other)
        self.make_archive(os.path.join(other, "dictheo.zip"), {"theirs.orvfg": b"theirs"})
        home = self.home
        self.home = other
        self.leave_work_folder()
        self.home = home
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"mine.orvfg": b"mine"})
        self.assertEqual(self.run_launcher("handed on"), 0, self.stderr)
        rec = self.record()
        self.assertEqual(rec.args, ["handed on"], "set up afresh")
        self.assertNotIn("dictheo/theirs.orvfg", rec.entries)
        self.assertEqual(sorted(self.names_in(user_zip)), ["mine.orvfg", "run.orvfg"])
        self.assertEqual(sorted(self.names_in(os.path.join(other, "dictheo.zip"))),
                         ["killed.orvfg", "theirs.orvfg"],
                         "the killed session's figure reached its own folder, and only that")

    def test_only_the_launchers_own_removal_leftovers_go(self):
        # Removal leftovers are named "orvane42.removing.<16 hex digits>" (or
        # "orvane42.removing" by launchers before); an entry that merely
        # starts like one is somebody else's.
        temp = os.path.dirname(self.work)
        theirs = ["orvane42.removing-photos", "orvane42.removing.FEDCBA9876543210",
                  "orvane42.removing.0123"]
        ours = ["orvane42.removing", "orvane42.removing.0123456789abcdef"]
        for name in theirs + ours:
            os.makedirs(os.path.join(temp, name))
            with open(os.path.join(temp, name, "inner.txt"), "w") as f:
                f.write("a file of " + name)
        self.assertEqual(self.run_launcher("arg"), 0, self.stderr)
        for name in theirs:
            self.assertTrue(os.path.exists(os.path.join(temp, name, "inner.txt")), name)
        for name in ours:
            self.assertFalse(os.path.exists(os.path.join(temp, name)), name)

    def test_set_up_cut_short_is_done_again(self):
        # A launcher killed during set-up leaves the inner executable beside a
        # half-unpacked folder, and no ready record.
        os.makedirs(os.path.join(self.work, "dictheo"))
        os.chmod(self.work, 0o700)
        shutil.copy(program("orvane-stand-in"), os.path.join(self.work, "orvane.exe"))
        with open(os.path.join(self.work, "dictheo", "stale.orvfg"), "w") as f:
            f.write("left by the run that was cut short")
        self.assertEqual(self.run_launcher("handed on", env={"ORVANE_STAND_IN_NO_TRANSLATIONS": "1"}), 0, self.stderr)
        rec = self.record()
        self.assertEqual(rec.args, ["handed on"], "the set-up ran and read the argument")
        self.assertIn("brindle.dll", rec.entries)
        self.assertNotIn("dictheo/stale.orvfg", rec.entries)
        self.assertFalse(os.path.exists(os.path.join(self.home, "trad_dyn.pl")),
                         "the application wrote none")
        self.assertEqual([n for n in os.listdir(os.path.dirname(self.work))
                          if n.startswith("orvane42.kept.")], [], "nothing to keep")
        self.assertFalse(os.path.exists(self.work))


class Concurrency(LauncherCase):
    def test_two_launchers_share_the_work_folder_and_the_last_one_out_removes_it(self):
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"a.orvfg": b"alpha"})
        runs = []
        for label, sleep in (("first", "300"), ("second", "1500")):
            runs.append(self.start_launcher(env={
                "ORVANE_STAND_IN_RECORD": system_path(os.path.join(self.scratch, label)),
                "ORVANE_STAND_IN_FIGURE": label + ".orvfg", "ORVANE_STAND_IN_SLEEP_MS": sleep}))
        for run in runs:
            code, _, err = run.finish(ARGS.timeout)
            self.assertEqual(code, 0, err.decode(errors="replace"))
        for label in ("first", "second"):
            self.assertTrue(os.path.exists(os.path.join(self.scratch, label)), label)
        self.assertEqual(sorted(self.names_in(user_zip)),
                         ["a.orvfg", "first.orvfg", "second.orvfg"])
        self.assertFalse(os.path.exists(self.work), "the last one out removes the work folder")


def fixture(name):
    """A crafted archive of the zip library's tests."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zip", "fixtures", name)
    with open(path, "rb") as f:
        return f.read()


class HostileDictionary(LauncherCase):
    """A user dictionary that is damaged or hostile never costs the user the
    archive and never writes outside the work folder."""

    def files_outside(self):
        found = set()
        for root, dirs, files in os.walk(self.scratch):
            for name in files + [d + "/" for d in dirs]:
                path = os.path.relpath(os.path.join(root, name), self.scratch)
                found.add(path)
        return found

    def check(self, label, archive, may_work, failed_return=False):
        user_zip = os.path.join(self.home, "dictheo.zip")
        with open(user_zip, "wb") as f:
            f.write(archive)
        before = self.files_outside()
        code = self.run_launcher()
        after = self.files_outside()
        added = {p for p in after - before
                 if p not in ("record.txt", "home/trad_dyn.pl") and not p.startswith("temp/orvane42")}
        self.assertEqual(added, set(), label + ": nothing is written outside the work folder")
        if failed_return:
            # What could not be returned stays in the work folder, ready for
            # the next run from this folder.
            self.assertTrue(os.path.exists(os.path.join(self.work, "orvane-ready")), label)
            shutil.rmtree(self.work)
        self.assertFalse(os.path.exists(self.work), label)
        if code == 0:
            self.assertTrue(may_work, label + " should have failed")
            self.names_in(user_zip)  # still a valid archive
        else:
            self.assertEqual(code, 217, label + "\n" + self.stderr)
            self.assertIn("An unhandled exception occurred", self.stderr, label)
            self.assertEqual(self.read(user_zip), archive, label + ": the user's archive is kept")
        for name in ("trad_dyn.pl", "record.txt"):
            for base in (self.home, self.scratch):
                if os.path.exists(os.path.join(base, name)):
                    os.remove(os.path.join(base, name))

    def test_damaged_and_hostile_archives(self):
        good = raw_archive([("a.orvfg", b"alpha", 5, 0)])
        cases = [
            ("truncated", good[:len(good) // 2], False),
            ("bad signature", b"XX" + good[2:-22] + b"PK\x05\x07" + good[-18:], False),
            ("archive comment", raw_archive([("a.orvfg", b"alpha", 5, 0)], b"a comment"), False),
            ("parent folder name", raw_archive([("../x", b"x", 1, 0)]), False),
            ("absolute name", raw_archive([("/abs", b"x", 1, 0)]), False),
            ("drive name", raw_archive([("C:/x", b"x", 1, 0)]), True),
            ("backslash climbing name", raw_archive([("a\\..\\..\\x", b"x", 1, 0)]), False),
            ("inflates beyond its size", raw_archive([("big.orvfg", bytes(50 << 20), 10, 8)]),
             False),
            # Many names for one record, which would inflate to 100 MiB.
            ("overlap bomb", fixture("overlapped-entries.zip"), False),
            ("zip64 end record", fixture("zip64-end-record.zip"), False),
        ]
        for label, archive, may_work in cases:
            with self.subTest(label):
                self.check(label, archive, may_work)
        self.assertFalse(os.path.exists("/abs"))

    def test_dictionary_with_the_most_entries_a_zip_file_holds(self):
        if ARGS.windows:
            # Wine makes every new file look for its name without regard to
            # case by reading the whole folder: 65,535 files in one folder
            # take most of an hour there, for Wine's sake alone.
            self.skipTest("quadratic in Wine's file creation")
        # It unpacks; with the application's new figure it can no longer be
        # packed, and the user keeps the archive as it was.
        archive = raw_archive([("%d.orvfg" % i, b"", 0, 0) for i in range(65535)])
        self.check("65535 entries", archive, False, failed_return=True)
        self.assertIn("Too many entries", self.stderr)


class Arguments(LauncherCase):
    CASES = [
        ("none", [], []),
        ("one word", ["word"], ["word"]),
        ("a space is kept in one argument", ["two words"], ["two words"]),
        ("a tab splits on the inner command line", ["a\tb"], ["a", "b"]),
        ("a second argument is dropped", ["first", "second"], ["first"]),
    ]

    def test_argument_forms(self):
        for label, given, received in self.CASES:
            with self.subTest(label):
                if os.path.exists(self.record_path):
                    os.remove(self.record_path)
                self.assertEqual(self.run_launcher(*given), 0, self.stderr)
                rec = self.record()
                self.assertEqual(rec.args, received)
                if ARGS.windows:
                    self.assertEqual(rec.fields["cmdline"], self.inner_command_line(given))

    def inner_command_line(self, given):
        """The command line the inner application must receive: the quoted
        executable in W (the temporary folder, its separator, "\\orvane42\\"),
        one space, and the first argument, quoted when it holds a space."""
        executable = '"' + system_path(self.temp) + "\\\\orvane42\\orvane.exe" + '"'
        argument = given[0] if given else ""
        if " " in argument:
            argument = '"' + argument + '"'
        return executable + " " + argument


class Failures(LauncherCase):
    def user_files(self):
        user_zip = os.path.join(self.home, "dictheo.zip")
        self.make_archive(user_zip, {"a.orvfg": b"alpha"})
        with open(os.path.join(self.home, "trad_dyn.pl"), "w") as f:
            f.write("user translations\n")
        return {p: self.read(os.path.join(self.home, p)) for p in ("dictheo.zip", "trad_dyn.pl")}

    def assert_untouched(self, before):
        for name, data in before.items():
            self.assertEqual(self.read(os.path.join(self.home, name)), data, name)

    def test_payload_without_run_time_archive(self):
        before = self.user_files()
        self.assertEqual(self.run_launcher(launcher="orvane-launcher-no-yap"), 217)
        self.assert_failure_text("EFOpenError", "Unable to open file")
        self.assertIn("yap.zip", self.stderr)
        self.assertFalse(os.path.exists(self.record_path), "the inner application never started")
        self.assertFalse(os.path.exists(self.work))
        self.assert_untouched(before)

    def test_payload_without_inner_executable(self):
        before = self.user_files()
        self.assertEqual(self.run_launcher(launcher="orvane-launcher-no-inner"), 217)
        self.assert_failure_text("EProcess", "Failed to execute")
        self.assertIn("orvane.exe", self.stderr)
        self.assertFalse(os.path.exists(self.work))
        self.assert_untouched(before)

    def test_damaged_user_dictionary(self):
        user_zip = os.path.join(self.home, "dictheo.zip")
        with open(user_zip, "wb") as f:
            f.write(b"this is not a zip archive at all, just some bytes")
        before = self.read(user_zip)
        self.assertEqual(self.run_launcher(), 217)
        self.assert_failure_text("EZipError", "Corrupt ZIP file")
        self.assertFalse(os.path.exists(self.record_path))
        self.assertFalse(os.path.exists(self.work))
        self.assertEqual(self.read(user_zip), before)

    def test_unsafe_work_folder_is_neither_used_nor_removed(self):
        if ARGS.windows:
            self.skipTest("the ownership check is a POSIX matter")
        cases = {
            "group-writable folder": lambda: (os.makedirs(self.work),
                                              os.chmod(self.work, 0o777)),
            "symbolic link": lambda: (os.makedirs(os.path.join(self.scratch, "elsewhere")),
                                      os.symlink(os.path.join(self.scratch, "elsewhere"),
                                                 self.work)),
        }
        for label, make in cases.items():
            with self.subTest(label):
                make()
                marker = os.path.join(self.work, "marker")
                with open(marker, "w") as f:
                    f.write("keep me")
                self.assertEqual(self.run_launcher(), 217)
                self.assertIn("Error", self.stderr)
                self.assertTrue(os.path.exists(marker), "nothing is removed")
                self.assertFalse(os.path.exists(self.record_path))
                if os.path.islink(self.work):
                    os.remove(self.work)
                    shutil.rmtree(os.path.join(self.scratch, "elsewhere"))
                else:
                    shutil.rmtree(self.work)




if __name__ == "__main__":
    main()
