#!/usr/bin/env python3
"""The work folder never throws away what an application wrote, and is never
trusted wrongly.

Each stress checks invariants rather than one interleaving:
- a figure an application wrote is, after every run, in its own folder's
  dictheo.zip, or still in the work folder, or in a kept folder that the
  run's message named; never in another folder's archive;
- a run that ends 0 has returned every figure; one that cannot return them
  ends 217 and says where they are;
- the work folder is never cleared, set up for another folder or removed
  while an application started in it runs, even after its launcher was
  killed;
- every launcher hands its first argument to its application;
- a leftover never pins the work folder to an old payload;
- waiting for the state lock ends, with the limit or with a signal;
- replaced files keep their permissions, and read-only ones are not replaced.

Usage: protocol_e2e.py --bin DIR --payload DEMO-PAYLOAD.zip
                       [--windows --runner WINE] [--batches N] [unittest args]
"""
import fcntl
import glob
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
import zipfile

from e2e_support import ARGS, Record, main, program, system_path, wait_for
from sharing_e2e import END_OF_TRANSLATIONS, IN_USE, SharingCase, batches

KEPT = "were kept in"
STAY = "stay in the work folder"
MARKER = "updated-payload-marker.txt"


def spelled_as_in_messages(text):
    """The launcher joins path parts with "\\" on every system: paths in its
    messages are compared with one separator, whatever its spelling."""
    return re.sub(r"/+", "/", text.replace("\\", "/"))


class ProtocolCase(SharingCase):
    def mark(self, name):
        """A path for one of the stand-in's marks, not there yet."""
        path = os.path.join(self.scratch, "marks", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            os.remove(path)
        return path

    def stand_in(self, figure, argument_record=None, **marks):
        """The stand-in's environment: the figure it adds, where it records
        what it received, and its marks (STARTED, WRITTEN, DONE, WAIT_FOR)."""
        env = {"ORVANE_STAND_IN_FIGURE": figure,
               "ORVANE_STAND_IN_RECORD": system_path(
                   argument_record or os.path.join(self.scratch, "record-" + figure))}
        for name, path in marks.items():
            env["ORVANE_STAND_IN_" + name] = system_path(path)
        return env

    def argument_of(self, figure):
        path = os.path.join(self.scratch, "record-" + figure)
        self.assertTrue(os.path.exists(path), figure + ": its application did not run")
        record = Record(path)
        return record.args[0] if record.args else None

    def killed_run(self, folder, figure):
        """A run whose launcher its application kills; returns once the
        application, left alone, has ended too."""
        done = self.mark("done-" + figure)
        # Finishing waits for the application too: its process holds W.
        self.finish(self.launch(folder, env=dict(self.stand_in(figure, DONE=done),
                                                 ORVANE_STAND_IN_KILL_LAUNCHER="1")))
        self.assertTrue(os.path.exists(done), figure + ": the orphan's end")

    def launch(self, folder, *args, launcher=None, env=None, temp=None):
        extra = dict(env or {})
        if temp:
            extra["TEMP"] = temp
            if ARGS.windows:
                extra["ORVANE_E2E_SET_TEMP"] = system_path(temp)
        return self.start_launcher(*args, launcher=launcher, env=extra, cwd=folder)

    def finish(self, started):
        """(exit code, failure text) of a started launcher."""
        code, _, err = started.finish(ARGS.timeout)
        return code, self.failure_text_of(err.decode(errors="replace"))

    def folder_state(self, folder):
        return {n: self.read(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}

    def figures_kept_in(self, temp):
        """Figures in the work folder's dictionary and in every package of
        kept results (its archive, or the folder an earlier launcher kept)."""
        found = {}
        places = [os.path.join(temp, "orvane42")] + glob.glob(os.path.join(temp,
                                                                           "orvane42.kept.*"))
        for place in places:
            for root, _, files in os.walk(os.path.join(place, "dictheo")):
                for f in files:
                    found.setdefault(f, []).append(place)
            archive = os.path.join(place, "dictheo.zip")
            if place != os.path.join(temp, "orvane42") and os.path.exists(archive):
                for f in self.names_in(archive):
                    found.setdefault(f, []).append(place)
        return found

    def assert_figure_somewhere(self, figure, own, others, temps, label):
        """The figure is in its own folder's archive or a kept copy beside it,
        or kept in a work folder or a package; never in another folder."""
        for other in others:
            self.assertNotIn(figure, self.figures_in(other) | self.figures_kept_beside(other),
                             "%s: %s reached another folder" % (label, figure))
        if figure in self.figures_in(own) | self.figures_kept_beside(own):
            return
        kept = {}
        for temp in temps:
            kept.update(self.figures_kept_in(temp))
        self.assertIn(figure, kept, "%s: %s was lost" % (label, figure))

    def names(self, text, path):
        return spelled_as_in_messages(system_path(path)) in spelled_as_in_messages(text)

    def assert_kept_message(self, code, text, label, folders=()):
        """A run that did not return everything says where the results are:
        a package in the temporary folder, or a kept copy in a folder."""
        self.assertEqual(code, 217, label + "\n" + text)
        self.assertTrue(KEPT in text or STAY in text, label + ": no word of the results\n" + text)
        if KEPT in text:
            places = glob.glob(os.path.join(self.temp, "orvane42.kept.*"))
            for folder in [os.path.realpath(f) for f in folders]:
                places += [os.path.join(folder, n) for n in
                           self.kept_copies(folder, "dictheo.zip") +
                           self.kept_copies(folder, "trad_dyn.pl")]
            named = [p for p in places if self.names(text, p)]
            self.assertNotEqual(named, [], label + ": the kept results named are not there\n"
                                + text)


class OrphanedApplication(ProtocolCase):
    def test_an_application_outliving_its_launcher_keeps_its_folder(self):
        one = self.make_folder("one", ["one.orvfg"])
        two = self.make_folder("two", ["two.orvfg"])
        rng = random.Random(1919)
        count = batches(4, 2)
        written_by_one = set()
        outcomes = {"joined": 0, "refused": 0, "next from one": 0, "next from two": 0}
        for batch in range(count):
            label = "batch %d" % batch
            release, written, done = (self.mark("%s-%d" % (m, batch))
                                      for m in ("release", "written", "done"))
            orphan_figure = "one-orphan-%d.orvfg" % batch
            orphan = self.launch(one, "orphan-doc", env=dict(
                self.stand_in(orphan_figure, WAIT_FOR=release, WRITTEN=written, DONE=done),
                ORVANE_STAND_IN_KILL_LAUNCHER="1"))
            wait_for(written, label + ": the orphan's figure")
            orphan.finish(ARGS.timeout)  # killed by its own application
            written_by_one.add(orphan_figure)
            arrivals = ["one"] * rng.randint(1, 2) + ["two"] * rng.randint(1, 2)
            rng.shuffle(arrivals)
            for i, name in enumerate(arrivals):
                time.sleep(rng.uniform(0, 0.05))
                figure = "%s-arrival-%d-%d.orvfg" % (name, batch, i)
                argument = "doc-%d-%d" % (batch, i)
                if name == "two":
                    before = (self.folder_state(one), self.folder_state(two))
                    code, text = self.finish(self.launch(two, argument,
                                                         env=self.stand_in(figure)))
                    self.assertEqual(code, 217, "%s, %s: refused\n%s" % (label, figure, text))
                    self.assertIn(IN_USE, text, label)
                    self.assertTrue(self.names(text, one), text)
                    self.assertEqual((self.folder_state(one), self.folder_state(two)), before,
                                     label + ": a refused launcher touched a folder")
                    outcomes["refused"] += 1
                    continue
                env = self.stand_in(figure)
                env["ORVANE_STAND_IN_SLEEP_MS"] = str(rng.randrange(0, 30))
                code, text = self.finish(self.launch(one, argument, env=env))
                self.assertEqual(code, 0, "%s, %s: joins\n%s" % (label, figure, text))
                self.assertEqual(self.argument_of(figure), argument,
                                 "%s: a joining launcher hands on its argument" % label)
                self.assertIn(figure, self.figures_in(one), label)
                written_by_one.add(figure)
                outcomes["joined"] += 1
            self.assertFalse(os.path.exists(done), label + ": the orphan still runs")
            self.assertTrue(os.path.isdir(self.work), label + ": W stays while the orphan runs")
            open(release, "w").close()
            wait_for(done, label + ": the orphan's end")
            orphan.wait_for_group_end()  # its process is gone, and its hold with it
            # The next run, from either folder, carries the orphan's work home.
            name = rng.choice(["one", "two"])
            figure = "%s-next-%d.orvfg" % (name, batch)
            code, text = self.finish(self.launch(one if name == "one" else two, "next",
                                                 env=self.stand_in(figure)))
            self.assertEqual(code, 0, "%s: the next run from %s\n%s" % (label, name, text))
            self.assertEqual(self.argument_of(figure), "next", label)
            outcomes["next from " + name] += 1
            if name == "one":
                written_by_one.add(figure)
            held_one, held_two = self.figures_in(one), self.figures_in(two)
            self.assertLessEqual(written_by_one, held_one, label + ": a figure of one was lost")
            self.assertEqual({f for f in held_two if f.startswith("one")}, set(),
                             label + ": one's figures reached two")
            self.assertEqual({f for f in held_one if f.startswith("two")}, set(),
                             label + ": two's figures reached one")
            self.assertFalse(os.path.exists(self.work), label + ": W is removed")
            self.assertEqual(glob.glob(os.path.join(self.temp, "orvane42.kept.*")), [], label)
            for folder in (one, two):
                self.assert_folder_sound(folder, label)
        print("\norphaned application: %d batches; %s" % (count, outcomes), file=sys.stderr)


class FailedReturns(ProtocolCase):
    """A return that fails leaves the results pending in W; whatever run comes
    next returns them to their folder or keeps them, and says so."""

    def fail_read_only(self, one):
        os.chmod(os.path.join(one, "dictheo.zip"), 0o444)
        code, text = self.finish(self.launch(one, env=self.stand_in("one-failed.orvfg")))
        self.assertIn("is read-only", text)
        return code, text

    def fail_replaced_archive(self, one):
        # The user puts another archive in place while the application runs:
        # the session's results never replace it.
        release, written = self.mark("release"), self.mark("written")
        started = self.launch(one, env=self.stand_in("one-failed.orvfg", WAIT_FOR=release,
                                                     WRITTEN=written))
        wait_for(written, "the application's figure")
        self.make_archive(os.path.join(one, "dictheo.zip"), {"restored.orvfg": b"restored\n"})
        open(release, "w").close()
        code, text = self.finish(started)
        self.assertIn("changed since the session started", text)
        return code, text

    def fail_disk_full(self, one):
        # From the write at which the return begins, the disk is full: the
        # first write counted back from the end that still lets the
        # application run.
        count_file = os.path.join(self.scratch, "count")
        self.run_faults(one, ORVANE_FAULT_COUNT=system_path(count_file))
        self.reset_folder(one)
        writes = int(self.read(count_file).split()[1])
        for back in range(1, writes):
            self.reset_folder(one)
            record = os.path.join(self.scratch, "record-one-failed.orvfg")
            if os.path.exists(record):
                os.remove(record)
            code, text = self.run_faults(one, ORVANE_FAULT_MODE="diskfull",
                                         ORVANE_FAULT_AT=str(writes - back))
            if code != 0 and os.path.exists(record):
                return code, text
        self.fail("no full disk fails the return")

    def run_faults(self, folder, **env):
        return self.finish(self.launch(folder, launcher="orvane-launcher-faults",
                                       env=dict(self.stand_in("one-failed.orvfg"), **env)))

    def reset_folder(self, one):
        for name in os.listdir(self.temp):
            path = os.path.join(self.temp, name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        self.make_archive(os.path.join(one, "dictheo.zip"), {"one.orvfg": b"one\n"})

    def follow_from_two(self, one, two):
        return self.finish(self.launch(two, env=self.stand_in("two-next.orvfg")))

    def follow_through_a_link(self, one, two):
        link = os.path.join(self.scratch_case, "link-to-one")
        if not os.path.lexists(link):
            os.symlink(one, link)
        return self.finish(self.launch(link, env=self.stand_in("one-next.orvfg")))

    def follow_renamed(self, one, two):
        # The same folder under another name: the user renamed it.
        renamed = os.path.join(self.scratch_case, "one-renamed")
        os.rename(one, renamed)
        os.symlink(renamed, one)  # the test's own way back to it
        return self.finish(self.launch(renamed, env=self.stand_in("one-next.orvfg")))

    def follow_damaged_record(self, one, two):
        # Results kept beside the user's files let W go; one that stays with
        # them has its record damaged.
        record = os.path.join(self.work, "orvane-ready")
        if os.path.exists(record):
            with open(record, "r+b") as f:
                f.truncate(max(0, os.path.getsize(record) // 2))
        return self.finish(self.launch(one, env=self.stand_in("one-next.orvfg")))

    def test_each_failure_then_each_next_run(self):
        failures = [("read-only dictheo.zip", self.fail_read_only),
                    ("an archive replaced meanwhile", self.fail_replaced_archive),
                    ("a full disk", self.fail_disk_full)]
        follow_ups = [("a run from another folder", self.follow_from_two),
                      ("a run through a link to the folder", self.follow_through_a_link),
                      ("a run from the folder renamed", self.follow_renamed),
                      ("a run after the record was damaged", self.follow_damaged_record)]
        outcomes = {}
        cases = [(f, u) for f in failures for u in follow_ups]
        for index, ((failure_label, fail), (follow_label, follow)) in enumerate(cases):
            label = "%s, then %s" % (failure_label, follow_label)
            with self.subTest(label):
                if ARGS.windows and fail == self.fail_disk_full:
                    self.skipTest("the fault seam is in the POSIX file primitives")
                self.place_folders(os.path.join(self.scratch, "case-%d" % index))
                self.scratch_case = os.path.dirname(self.temp)
                one = os.path.join(self.scratch_case, "one")
                os.makedirs(one, exist_ok=True)
                self.make_archive(os.path.join(one, "dictheo.zip"), {"one.orvfg": b"one\n"})
                two = os.path.join(self.scratch_case, "two")
                os.makedirs(two, exist_ok=True)
                self.make_archive(os.path.join(two, "dictheo.zip"), {"two.orvfg": b"two\n"})
                code, text = fail(one)
                self.assert_kept_message(code, text, label + ": the failed return", [one])
                self.assert_figure_somewhere("one-failed.orvfg", one, [two], [self.temp],
                                             label + ": after the failure")
                code, text = follow(one, two)
                outcome = "0" if code == 0 else ("kept" if KEPT in text else
                                                 "stays" if STAY in text else str(code))
                outcomes[label] = outcome
                if code != 0:
                    self.assert_kept_message(code, text, label + ": the next run", [one])
                else:
                    self.assertIn("one-failed.orvfg",
                                  self.figures_in(one) | self.figures_kept_beside(one),
                                  label + ": exit 0 with the failed run's figure missing")
                self.assert_figure_somewhere("one-failed.orvfg", one, [two], [self.temp],
                                             label + ": after the next run")
                for folder in [one, two]:
                    self.assertEqual([n for n in os.listdir(folder) if n.endswith(".tmp")],
                                     [], label + ": a pending file was left")
                os.chmod(os.path.join(one, "dictheo.zip"), 0o644)
        print("\nfailed returns: %s" % outcomes, file=sys.stderr)


class TwoTemporaryFolders(ProtocolCase):
    def test_two_launchers_of_one_folder_with_two_temps(self):
        home = self.make_folder("shared", ["shared.orvfg"])
        temps = [os.path.join(self.scratch, "temp-a"), os.path.join(self.scratch, "temp-b")]
        for temp in temps:
            os.makedirs(temp, mode=0o700, exist_ok=True)
            os.chmod(temp, 0o700)
        rng = random.Random(4242)
        count = batches(15, 4)
        outcomes = {"0": 0, "217 kept": 0, "then returned": 0, "then kept": 0}
        for batch in range(count):
            label = "batch %d" % batch
            figures = ["b%d-%s.orvfg" % (batch, side) for side in "ab"]
            runs = []
            for temp, figure in zip(temps, figures):
                env = self.stand_in(figure)
                env["ORVANE_STAND_IN_SLEEP_MS"] = str(rng.randrange(0, 30))
                runs.append(self.launch(home, figure, env=env, temp=temp))
            results = [self.finish(run) for run in runs]
            for (code, text), figure, temp in zip(results, figures, temps):
                self.assertEqual(self.argument_of(figure), figure, label)
                if code == 0:
                    outcomes["0"] += 1
                    self.assertIn(figure, self.figures_in(home),
                                  "%s, %s: exit 0 with its figure missing" % (label, figure))
                    continue
                # The other session wrote L's files since this one started:
                # its results are kept beside them, or wait in its W.
                self.assertEqual(code, 217, "%s, %s\n%s" % (label, figure, text))
                self.assertTrue(STAY in text or KEPT in text, "%s, %s: no word of where\n%s"
                                % (label, figure, text))
                outcomes["217 kept"] += 1
                self.assert_figure_somewhere(figure, home, [], [temp], label)
            for (code, _), figure, temp in zip(results, figures, temps):
                if code != 0:
                    # The next run from that temporary folder returns it, or
                    # keeps it aside when its archive was replaced, and says so.
                    code, text = self.finish(self.launch(home, env=self.stand_in(
                        "again-" + figure), temp=temp))
                    if code == 0:
                        self.assertIn(figure, self.figures_in(home) |
                                      self.figures_kept_beside(home), label)
                        outcomes["then returned"] += 1
                    else:
                        self.assertEqual(code, 217, "%s, %s: the next run\n%s"
                                         % (label, figure, text))
                        self.assertIn(KEPT, text, label)
                        self.assert_figure_somewhere(figure, home, [], [temp], label)
                        outcomes["then kept"] += 1
                    self.assert_figure_somewhere("again-" + figure, home, [], [temp], label)
            self.assert_folder_sound(home, label)
            for temp in temps:
                self.assertFalse(os.path.exists(os.path.join(temp, "orvane42")), label)
        print("\ntwo temporary folders: %d batches of 2; %s" % (count, outcomes), file=sys.stderr)


class PinningLeftovers(ProtocolCase):
    """Whatever is left in the temporary folder, an updated launcher runs its
    own payload, with its argument."""

    def updated_launcher(self):
        payload = os.path.join(self.scratch, "updated-payload.zip")
        with zipfile.ZipFile(ARGS.payload) as source, zipfile.ZipFile(payload, "w") as target:
            for info in source.infolist():
                target.writestr(info, source.read(info))
            target.writestr(MARKER, b"the updated payload\n")
        launcher = os.path.join(self.scratch, "updated" + (".exe" if ARGS.windows else ""))
        runner = [ARGS.runner] if ARGS.windows else []
        subprocess.run(runner + [program("orvane-zip"), "bundle",
                                 system_path(program("orvane-launcher")), system_path(payload),
                                 system_path(launcher)],
                       check=True, capture_output=True, env=dict(os.environ, WINEDEBUG="-all"))
        return launcher

    def plain_removing_file(self, home):
        with open(os.path.join(self.temp, "orvane42.removing"), "wb") as f:
            f.write(b"not a folder\n")

    def plain_file_at_a_removal_name(self, home):
        with open(os.path.join(self.temp, "orvane42.removing.0123456789abcdef"), "wb") as f:
            f.write(b"not a folder\n")

    def read_only_file_in_w(self, home):
        release, written = self.mark("release"), self.mark("written")
        started = self.launch(home, env=self.stand_in("pinned.orvfg", WAIT_FOR=release,
                                                      WRITTEN=written))
        wait_for(written, "the application's figure")
        left = os.path.join(self.work, "left-by-the-application.txt")
        with open(left, "wb") as f:
            f.write(b"read-only\n")
        os.chmod(left, 0o444)
        open(release, "w").close()
        code, text = self.finish(started)
        self.assertEqual(code, 0, text)

    def undeletable_removal_folder(self, home):
        if os.geteuid() == 0:
            self.skipTest("as root every folder can be deleted")
        inner = os.path.join(self.temp, "orvane42.removing.x", "inner")
        os.makedirs(inner)
        with open(os.path.join(inner, "file"), "wb") as f:
            f.write(b"cannot go\n")
        os.chmod(inner, 0o555)

    def killed_run_of_the_old_launcher(self, home):
        # The old payload's W is ready, with results pending.
        self.killed_run(home, "pinned.orvfg")
        self.assertTrue(os.path.exists(os.path.join(self.work, "orvane-ready")))

    def test_each_leftover_then_an_updated_launcher(self):
        updated = self.updated_launcher()
        leftovers = [("a plain file orvane42.removing", self.plain_removing_file),
                     ("a plain file at a removal name", self.plain_file_at_a_removal_name),
                     ("a read-only file the application left in W", self.read_only_file_in_w),
                     ("a removal folder that cannot be deleted", self.undeletable_removal_folder),
                     ("a killed run of the old launcher", self.killed_run_of_the_old_launcher)]
        for index, (label, plant) in enumerate(leftovers):
            with self.subTest(label):
                self.place_folders(os.path.join(self.scratch, "case-%d" % index))
                home = self.home
                self.make_archive(os.path.join(home, "dictheo.zip"), {"mine.orvfg": b"mine\n"})
                # The old launcher has run once: its W is ready for this folder.
                self.killed_run(home, "old.orvfg")
                plant(home)
                for attempt in range(2):
                    figure = "updated-%d-%d.orvfg" % (index, attempt)
                    record = os.path.join(self.scratch, "record-" + figure)
                    code, text = self.finish(self.launch(home, "the-document", launcher=updated,
                                                         env=self.stand_in(figure, record)))
                    self.assertEqual(code, 0, "%s, run %d\n%s" % (label, attempt, text))
                    seen = Record(record)
                    self.assertIn(MARKER, seen.entries, "%s: the old payload ran" % label)
                    self.assertEqual(seen.args, ["the-document"], label)
                    self.assertLessEqual({"mine.orvfg", "old.orvfg", figure},
                                         self.figures_in(home), label)
                    self.assertFalse(os.path.exists(self.work), label)


OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)


class HeldStateLock(ProtocolCase):
    def setUp(self):
        if ARGS.windows:
            self.skipTest("the state lock is held here through POSIX open-file locks")
        super().setUp()
        # A first run makes the lock file; the test then holds its state slot.
        self.make_archive(os.path.join(self.home, "dictheo.zip"), {"mine.orvfg": b"mine\n"})
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        self.lock_path = os.path.join(self.temp, "orvane42.lock")
        self.holder = os.open(self.lock_path, os.O_RDWR)
        fcntl.fcntl(self.holder, OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET,
                                                        0, 1, 0))
        self.home_before = self.folder_state(self.home)

    def tearDown(self):
        if getattr(self, "holder", None) is not None:
            os.close(self.holder)
        super().tearDown()

    def assert_nothing_written(self, label):
        self.assertEqual(self.folder_state(self.home), self.home_before, label)
        self.assertEqual(sorted(os.listdir(self.temp)), ["orvane42.lock"], label + ": W made")

    def test_the_wait_ends_at_the_limit_naming_the_lock(self):
        code, text = self.finish(self.launch(self.home, launcher="orvane-launcher-faults",
                                             env={"ORVANE_LOCK_WAIT_MS": "300"}))
        self.assertEqual(code, 217, text)
        self.assertIn("has been held by another launcher", text)
        self.assertTrue(self.names(text, self.lock_path), text)
        self.assert_nothing_written("the limit")

    def lock_file_open_in(self, pid):
        try:
            return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == self.lock_path
                       for fd in os.listdir("/proc/%d/fd" % pid))
        except OSError:
            return False

    def test_a_signal_ends_the_wait_at_once(self):
        for name in ("SIGINT", "SIGTERM", "SIGHUP"):
            with self.subTest(name):
                started = self.launch(self.home, env=self.stand_in("never.orvfg"))
                deadline = time.monotonic() + ARGS.timeout
                while not self.lock_file_open_in(started.process.pid):
                    self.assertIsNone(started.poll(), "it ended before waiting")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.005)
                time.sleep(0.05)  # into the wait
                started.process.send_signal(getattr(signal, name))
                # The default limit is minutes: ending within the test's
                # bound means the signal ended the wait.
                code, text = self.finish(started)
                self.assertEqual(code, 217, text)
                self.assertIn("Interrupted by signal %d" % getattr(signal, name), text)
                self.assert_nothing_written(name)
                self.assertFalse(os.path.exists(os.path.join(self.scratch,
                                                             "record-never.orvfg")), name)


class PermissionsKept(ProtocolCase):
    def setUp(self):
        super().setUp()
        self.make_archive(os.path.join(self.home, "dictheo.zip"), {"mine.orvfg": b"mine\n"})
        with open(os.path.join(self.home, "trad_dyn.pl"), "wb") as f:
            f.write(b"% the user's own\n" + END_OF_TRANSLATIONS)

    def mode_of(self, name):
        return stat.S_IMODE(os.stat(os.path.join(self.home, name)).st_mode)

    def test_private_files_stay_private(self):
        if ARGS.windows:
            self.skipTest("Windows files have no mode bits to keep")
        for name in ("dictheo.zip", "trad_dyn.pl"):
            os.chmod(os.path.join(self.home, name), 0o600)
        code, text = self.finish(self.launch(self.home, env=self.stand_in("run.orvfg")))
        self.assertEqual(code, 0, text)
        self.assertIn("run.orvfg", self.figures_in(self.home))
        self.assertIn(b"stand-in", self.read(os.path.join(self.home, "trad_dyn.pl")))
        for name in ("dictheo.zip", "trad_dyn.pl"):
            self.assertEqual(self.mode_of(name), 0o600, name)

    def test_a_read_only_file_is_not_replaced(self):
        for index, name in enumerate(("dictheo.zip", "trad_dyn.pl")):
            with self.subTest(name):
                path = os.path.join(self.home, name)
                os.chmod(path, 0o444)
                before = self.read(path)
                figure = "ro-%d.orvfg" % index
                # The argument goes into the translations: they differ from
                # the ones in place.
                code, text = self.finish(self.launch(self.home, figure,
                                                     env=self.stand_in(figure)))
                # The results go beside it, and the message says how to let
                # the next ones in.
                self.assertEqual(code, 217, text)
                self.assertIn("is read-only", text)
                self.assertIn("clear its read-only attribute", text)
                self.assertTrue(self.names(text, path), text)
                self.assertEqual(self.read(path), before, name + " was replaced")
                self.assertIn(figure, self.figures_in(self.home) |
                              self.figures_kept_beside(self.home), name)
                self.assertFalse(os.path.exists(self.work), name + ": kept beside, W goes")
                os.chmod(path, 0o644)
                code, text = self.finish(self.launch(self.home, env=self.stand_in("after.orvfg")))
                self.assertEqual(code, 0, text)
                self.assertIn("after.orvfg", self.figures_in(self.home))
                self.assertTrue(self.read(os.path.join(self.home, "trad_dyn.pl"))
                                .endswith(END_OF_TRANSLATIONS))
                self.assertFalse(os.path.exists(self.work), name)


if __name__ == "__main__":
    main(extra_options=[("--batches", int, 0, "batches of each stress (0: the default)"),
                        ("--payload", str, None, "the demo payload")])
