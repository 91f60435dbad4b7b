#!/usr/bin/env python3
"""Results the work folder's protocol proves safe are never lost.

Every case here asserts one invariant, through ProofCase.assert_proved,
whatever the interleaving:
- every figure an application saved (the stand-in marks it WRITTEN once the
  figure and trad_dyn.pl are written) lies, with its bytes, in its launcher
  folder's dictheo.zip, or in a kept copy beside it, or in a package of kept
  results in a temporary folder that the failure text of some run named;
  never in another launcher folder;
- no newer file of a launcher folder is replaced: a user's edit of
  trad_dyn.pl, a dictheo.zip the user put in place, made after a session
  started, stays as it is until a session that started after it writes;
- nothing outside the work folders, the launcher folders and the temporary
  folders changes (a sibling folder with files of its own);
- a run that ends 0, alone, brought every result of its folder into that
  folder's files and left nothing kept aside; one that ends 217 names every
  package and kept copy it leaves.

Each case comes with a bounded stress of the same invariant (a seeded mix,
deterministic in what it asserts), except where one forced order is the
point. Under Wine (--windows --runner WINE) the cases that need POSIX kills,
FIFOs or lasting identities skip or assert what applies there.

Usage: proof_e2e.py --bin DIR --payload DEMO-PAYLOAD.zip
                    [--windows --runner WINE] [--batches N] [unittest args]
"""
import glob
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest
import zipfile

from e2e_support import (ARGS, Record, box_text_copies, main, message_boxes, system_path,
                         wait_for_process_group_end)
from protocol_e2e import KEPT, ProtocolCase, spelled_as_in_messages, wait_for
from sharing_e2e import END_OF_TRANSLATIONS, IN_USE, batches

STAND_IN_FIGURE = b"figure added by the stand-in\n"
CHILD_FIGURE = b"figure added by the stand-in's child\n"
HAND_EDIT = b"% the user's own translations, edited by hand\n" + END_OF_TRANSLATIONS


def posix_only(case, reason):
    if ARGS.windows:
        case.skipTest(reason)


class Run:
    """A launcher started by a ProofCase, and what its application marks."""

    def __init__(self, started, folder, figure, written, counts, temp, before):
        self.started = started
        self.folder = folder
        self.figure = figure
        self.written = written
        self.tried = os.path.join(os.path.dirname(written), "tried-" + figure)
        self.copies_named = True
        self.counts = counts
        self.temp = temp
        self.before = before  # kept copies and packages before a run alone

    @property
    def pid(self):
        return self.started.process.pid


class ProofCase(ProtocolCase):
    """The invariant's bookkeeping: what was saved where, what every run
    said, which user files must stay as they are, and what lies outside."""

    def setUp(self):
        super().setUp()
        self.begin()
        self.outside = os.path.join(self.scratch, "outside")
        os.makedirs(os.path.join(self.outside, "sub"))
        for name in ("precious.orvfg", "sub/notes.txt", "trad_dyn.pl"):
            with open(os.path.join(self.outside, name), "wb") as f:
                f.write(b"not the launcher's: " + name.encode() + b"\n")
        self.outside_before = self.tree_state(self.outside)

    def begin(self, name=None):
        """Starts the bookkeeping afresh; with a name, in new folders of that
        name (a row of a table)."""
        self.root = os.path.join(self.scratch, name) if name else self.scratch
        if name:
            self.place_folders(self.root)
        self.saved = {}  # figure -> (launcher folder, bytes)
        self.own = {}  # launcher folder -> {figure: bytes} of the user's archive
        self.texts = []  # the failure text of every run
        self.cut_short = False  # one of them was cut short by Wine's trace
        self.protected = {}  # path -> bytes the user made after a session started
        self.homes = {self.temp}
        self.launcher_folders = []

    def tree_state(self, root):
        state = {}
        for parent, folders, files in os.walk(root):
            for name in folders + files:
                path = os.path.join(parent, name)
                relative = os.path.relpath(path, root)
                if os.path.islink(path):
                    state[relative] = ("link", os.readlink(path))
                elif os.path.isfile(path):
                    state[relative] = self.read(path)
                else:
                    state[relative] = "folder"
        return state

    # --- Folders and the user's own files ---------------------------------------

    def folder(self, name, figures=("a.orvfg", "b.orvfg"), translations=True, archive=True):
        """A launcher folder with a user archive and trad_dyn.pl of its own."""
        folder = os.path.join(self.root, name)
        os.makedirs(folder, exist_ok=True)
        self.launcher_folders.append(folder)
        if archive:
            self.user_archive(folder, {f: ("%s of %s\n" % (f, name)).encode() for f in figures})
        if translations:
            with open(os.path.join(folder, "trad_dyn.pl"), "wb") as f:
                f.write(b"% the user's translations of " + name.encode() + b"\n"
                        + END_OF_TRANSLATIONS)
        return folder

    def forget(self, folder, kept_copies=False):
        """The user is about to delete the folder's archive (and with
        kept_copies its kept copies): figures that lie there alone are gone
        by the user's own hand."""
        archives = [os.path.join(folder, "dictheo.zip")]
        if kept_copies:
            archives += [os.path.join(folder, n) for n in self.kept_copies(folder, "dictheo.zip")]
        for figure, (owner, data) in list(self.saved.items()):
            if owner != folder or not any(self.holds(a, figure, data) for a in archives):
                continue
            elsewhere, folders = self.places_of(folder, True)
            if not self.lies_in(figure, data, elsewhere[len(archives):], folders):
                del self.saved[figure]

    def make_again(self, folder):
        """The user deletes the folder and makes it again at its path."""
        self.forget(folder, kept_copies=True)
        shutil.rmtree(folder)
        time.sleep(0.02)  # the kernel's coarse birth-time clock ticks
        os.makedirs(folder)
        self.own.pop(folder, None)
        self.release(folder)

    def user_archive(self, folder, figures, protect=False):
        """The user puts an archive of these figures into the folder."""
        path = os.path.join(folder, "dictheo.zip")
        if os.path.exists(path):
            self.forget(folder)
        if len(figures) > 200:
            # Python's zipfile: a command line of thousands of names is too
            # long for Windows.
            with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in figures.items():
                    z.writestr(name, data)
            os.replace(path + ".part", path)
        else:
            self.make_archive(path, figures)
        self.own[folder] = dict(figures)
        if protect:
            self.protect(path)

    def hand_edit(self, folder, protect=True):
        path = os.path.join(folder, "trad_dyn.pl")
        with open(path, "wb") as f:
            f.write(HAND_EDIT)
        if protect:
            self.protect(path)

    def protect(self, path):
        self.protected[path] = self.read(path)

    def release(self, folder):
        """A session that started after the user's files were made may write them."""
        for path in [p for p in self.protected if os.path.dirname(p) == folder]:
            del self.protected[path]

    def add_home(self, name):
        temp = os.path.join(self.scratch, name)
        os.makedirs(temp, mode=0o700, exist_ok=True)
        os.chmod(temp, 0o700)
        self.homes.add(temp)
        return temp

    # --- Runs -----------------------------------------------------------------------

    def start(self, folder, figure, *args, temp=None, launcher=None, counts=None, alone=False,
              launcher_env=None, **env):
        """Starts a launcher from the folder whose application adds the figure;
        env holds more of the stand-in's variables (marks as paths),
        launcher_env variables for the launcher itself."""
        written = self.mark("written-" + figure)
        environment = self.stand_in(figure, WRITTEN=written, TRIED=self.mark("tried-" + figure))
        for name, value in env.items():
            environment["ORVANE_STAND_IN_" + name] = value
        environment.update(launcher_env or {})
        if counts is None:
            # Figures of a session without a user archive are no results.
            counts = os.path.exists(os.path.join(folder, "dictheo.zip"))
        before = self.kept_state(temp or self.temp) if alone else None
        started = self.launch(folder, *args, launcher=launcher, env=environment, temp=temp)
        return Run(started, folder, figure, written, counts, temp or self.temp, before)

    def finish(self, started):
        """(exit code, failure text); a long text that the POSIX box wrote in
        several pieces, each under its caption, is joined again. Under Wine
        the relay trace cuts a long text short: self.whole says whether the
        last one is whole, and only a whole text can be held to naming."""
        code, _, err = started.finish(ARGS.timeout)
        err = err.decode(errors="replace")
        self.whole = True
        if ARGS.windows:
            copied = box_text_copies(err)
            if copied:
                return code, copied
            boxes = message_boxes(err)
            self.whole = all(complete for _, _, complete in boxes)
            return code, "".join(text for _, text, _ in boxes)
        return code, self.failure_text_of(err).replace("\nError\n", "")

    def whereabouts(self, figure):
        """Every place the figure lies, for a failure message."""
        found = []
        for root in list(self.homes) + [f for f in self.launcher_folders if os.path.isdir(f)]:
            for parent, _, files in os.walk(root):
                for name in files:
                    path = os.path.join(parent, name)
                    if name == figure:
                        found.append(path)
                    elif name.endswith(".zip") and not os.path.islink(path):
                        try:
                            if figure in self.archive_entries(path):
                                found.append(path)
                        except (AssertionError, zipfile.BadZipFile, OSError):
                            pass
        return found

    def end(self, run, label=""):
        """Waits for the run: (exit code, failure text). A run started alone
        is held to the exit code's promise."""
        code, text = self.finish(run.started)
        self.texts.append(text)
        if not self.whole:
            self.cut_short = True
        self.note_saved(run)
        if run.before is not None:
            self.assert_promise_kept(run, code, text, label or run.figure)
        return code, text

    def run_alone(self, folder, figure, *args, **kwargs):
        """One run alone, waited for: (exit code, failure text)."""
        return self.end(self.start(folder, figure, *args, alone=True, **kwargs))

    def note_saved(self, run):
        if run.counts and os.path.exists(run.written):
            self.saved[run.figure] = (run.folder, STAND_IN_FIGURE)

    def kept_state(self, temp):
        copies = set()
        for folder in self.launcher_folders:
            if os.path.isdir(folder):
                copies |= {os.path.join(folder, n) for n in
                           self.kept_copies(folder, "dictheo.zip") +
                           self.kept_copies(folder, "trad_dyn.pl")}
        return copies

    def packages(self, temp):
        return sorted(glob.glob(os.path.join(temp, "orvane42.kept.*")))

    def assert_promise_kept(self, run, code, text, label):
        self.assertIn(code, (0, 217), label + "\n" + text)
        made = self.kept_state(run.temp) - run.before
        packages = self.packages(run.temp)
        if code == 0:
            self.assertEqual(made, set(), label + ": exit 0 with results kept beside")
            self.assertEqual(packages, [], label + ": exit 0 with results kept in the home")
            # What this run's home held is back; what waits in another
            # temporary folder is not this run's to see.
            other_archives, elsewhere = [], []
            for temp in self.homes - {run.temp}:
                elsewhere.append(os.path.join(temp, "orvane42", "dictheo"))
                for package in self.packages(temp):
                    other_archives.append(os.path.join(package, "dictheo.zip"))
                    elsewhere.append(os.path.join(package, "dictheo"))
            for figure, (folder, data) in self.saved.items():
                if folder == run.folder and not self.lies_in(figure, data, other_archives,
                                                             elsewhere):
                    self.assertTrue(self.holds(os.path.join(folder, "dictheo.zip"), figure, data)
                                    or any(self.holds(p, figure, data) for p in run.before),
                                    "%s: exit 0, and %s is not in the folder's archive: %s"
                                    % (label, figure, self.whereabouts(figure)))
            return
        # A failure of a look after a kept copy was placed (its permissions,
        # its read-only attribute) leaves a copy no text names, beside a
        # package that holds the same results: with a fault plan only the
        # packages are held to it.
        named = packages + (sorted(made) if run.copies_named else [])
        for path in named:
            self.assertTrue(self.names(text, path) or not self.whole,
                            "%s: %s is not named\n%s" % (label, path, text))

    # --- Where figures are ---------------------------------------------------------------

    def archive_entries(self, path):
        """Entry name -> bytes of a whole archive; an archive that is not whole
        fails. Read once for each version of the file."""
        status = os.stat(path)
        key = (path, status.st_ino, status.st_size, status.st_mtime_ns)
        cache = self.__dict__.setdefault("archive_cache", {})
        if key not in cache:
            with zipfile.ZipFile(path) as z:
                self.assertIsNone(z.testzip(), path + " is damaged")
                cache[key] = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        return cache[key]

    def holds(self, archive, figure, data):
        return (os.path.isfile(archive) and archive.endswith(".zip") and
                self.archive_entries(archive).get(figure) == data)

    def named_anywhere(self, path):
        named = self.__dict__.setdefault("named_paths", set())
        if path not in named and any(self.names(text, path) for text in self.texts):
            named.add(path)
        # A text cut short by Wine's trace may have named it.
        return path in named or self.cut_short

    def places_of(self, folder, pending_ok):
        """The archives where the folder's figures may lie: its dictheo.zip,
        its kept copies, the packages some run named; with pending_ok the
        dictionary folders of the work folders too."""
        archives = []
        if os.path.isdir(folder):
            archives.append(os.path.join(folder, "dictheo.zip"))
            archives += [os.path.join(folder, n) for n in self.kept_copies(folder, "dictheo.zip")]
        folders = []
        for temp in self.homes:
            for package in self.packages(temp):
                # A package a killed run made is named by the runs to come.
                if pending_ok or self.named_anywhere(package):
                    archives.append(os.path.join(package, "dictheo.zip"))
                    folders.append(os.path.join(package, "dictheo"))
            if pending_ok:
                folders.append(os.path.join(temp, "orvane42", "dictheo"))
        return archives, folders

    def lies_in(self, figure, data, archives, folders):
        for archive in archives:
            try:
                if self.holds(archive, figure, data):
                    return True
            except (AssertionError, zipfile.BadZipFile):
                # A package a killed run was writing may be cut short (and
                # later runs name it all the same): it holds nothing, and the
                # results must lie elsewhere whole.
                if not self.in_package(archive):
                    raise
        return self.lies_in_folders(figure, data, folders)

    def in_package(self, path):
        return os.path.basename(os.path.dirname(path)).startswith("orvane42.kept.")

    def lies_in_folders(self, figure, data, folders):
        for place in folders:
            path = os.path.join(place, figure)
            if os.path.isfile(path) and self.read(path) == data:
                return True
        return False

    def assert_proved(self, label, pending_ok=False):
        """The invariant (see the docstring). pending_ok: results may still wait
        in a work folder (a run is to come that takes them)."""
        for figure, (folder, data) in sorted(self.saved.items()):
            archives, folders = self.places_of(folder, pending_ok)
            self.assertTrue(self.lies_in(figure, data, archives, folders),
                            "%s: %s, saved for %s, was lost; it lies in %s"
                            % (label, figure, folder, self.whereabouts(figure)))
            for other in self.launcher_folders:
                if other == folder or not os.path.isdir(other):
                    continue
                for name in ["dictheo.zip"] + self.kept_copies(other, "dictheo.zip"):
                    archive = os.path.join(other, name)
                    if os.path.isfile(archive):
                        self.assertNotIn(figure, self.archive_entries(archive),
                                         "%s: %s reached %s" % (label, figure, other))
        for folder, figures in self.own.items():
            archive = os.path.join(folder, "dictheo.zip")
            if os.path.isfile(archive):
                entries = self.archive_entries(archive)
                for name, data in figures.items():
                    self.assertEqual(entries.get(name), data,
                                     "%s: the user's %s in %s" % (label, name, folder))
        for path, data in sorted(self.protected.items()):
            self.assertTrue(os.path.isfile(path), "%s: %s was removed" % (label, path))
            self.assertEqual(self.read(path), data, "%s: the user's newer %s was replaced"
                             % (label, path))
        self.assertEqual(self.tree_state(self.outside), self.outside_before,
                         label + ": a folder outside changed")
        for folder in self.launcher_folders:
            if not os.path.isdir(folder):
                continue
            if pending_ok:
                # A killed run's pending file goes with the next run into
                # the folder; the user's files are whole all the same.
                translations = os.path.join(folder, "trad_dyn.pl")
                if os.path.exists(translations):
                    self.assertTrue(self.read(translations).endswith(END_OF_TRANSLATIONS), label)
            else:
                self.assert_folder_sound(folder, label)
        for temp in self.homes:
            if pending_ok:
                continue
            for package in self.packages(temp):
                self.assertTrue(self.named_anywhere(package),
                                "%s: %s was never named" % (label, package))
            if not pending_ok:
                # Windows locks have slot files beside the lock file.
                left = {n for n in os.listdir(temp) if not n.startswith("orvane42.lock")} - {
                    os.path.basename(p) for p in self.packages(temp)}
                self.assertEqual(left, set(), label + ": left in " + temp)

    # --- Helpers of several cases ---------------------------------------------------------

    def cut_off(self, folder, figure, *args, temp=None):
        """A session whose launcher its application kills once the results are
        written; returns when the application has ended too: W stays, ready,
        with the results."""
        done = self.mark("done-" + figure)
        run = self.start(folder, figure, *args, temp=temp, KILL_LAUNCHER="1",
                         DONE=system_path(done))
        self.end(run)
        self.assertTrue(os.path.exists(done), figure + ": the application's end")
        self.assertTrue(os.path.exists(os.path.join(temp or self.temp, "orvane42",
                                                    "orvane-ready")), figure)
        return run

    def record_lines(self, temp=None):
        with open(os.path.join(temp or self.temp, "orvane42", "orvane-ready"), "rb") as f:
            return f.read().split(b"\n")

    def identity_is_lasting(self, temp=None):
        """What the record says of the launcher folder's identity: lasting
        (a folder made again at its path is told apart) or not."""
        for line in self.record_lines(temp):
            if line.startswith(b"launcher-identity "):
                return line.split()[-1] == b"1"
        self.fail("no identity in the record")

    def wait_for_end(self, run):
        """Waits until the launcher's process has ended (killed, or by itself)."""
        try:
            run.started.process.wait(timeout=ARGS.timeout)
        except subprocess.TimeoutExpired:
            self.fail(run.figure + ": the launcher did not end")


# --- 1. A joined launcher killed before its return ------------------------------------------


class JoinedLauncherKilled(ProofCase):
    """A and B start from one folder and share W; B's application saves after
    A's return has read the dictionary folder, and B's launcher is killed
    before its own return. A must not remove W with B's figure in it."""

    def start_pair(self, folder, tag, a_release, b_save, b_release, b_waits=False):
        """A and B in one W. B's application kills its launcher once it has
        saved; with b_waits B's launcher lives, and gives up waiting for a
        lock after a moment."""
        a = self.start(folder, "L-A-%s.orvfg" % tag, "A-%s" % tag, WAIT_FOR=system_path(a_release),
                       STARTED=system_path(self.mark("a-started-" + tag)))
        wait_for(self.mark_path("a-started-" + tag), tag + ": A's application")
        b_started = self.mark("b-started-" + tag)
        ending = ({"launcher": "orvane-launcher-faults",
                   "launcher_env": {"ORVANE_LOCK_WAIT_MS": "300"}} if b_waits
                  else {"KILL_LAUNCHER": "1"})
        b = self.start(folder, "L-B-%s.orvfg" % tag, "B-%s" % tag,
                       SAVE_WHEN=system_path(b_save), WAIT_FOR=system_path(b_release),
                       STARTED=system_path(b_started),
                       DONE=system_path(self.mark("b-done-" + tag)), **ending)
        wait_for(b_started, tag + ": B's application, in W with A's")
        return a, b

    def b_saves(self, b, b_save, tag):
        """B's application saves, and its save works: its work folder is there."""
        open(b_save, "w").close()
        wait_for(b.tried, tag + ": B's save")
        self.assertTrue(os.path.exists(b.written),
                        tag + ": B could not save: its work folder was removed under it")

    def mark_path(self, name):
        return os.path.join(self.scratch, "marks", name)

    def returned_by(self, folder, argument):
        path = os.path.join(folder, "trad_dyn.pl")
        return os.path.exists(path) and ("argument('%s')" % argument).encode() in self.read(path)

    def test_b_saves_after_a_has_read_the_dictionary(self):
        posix_only(self, "the order is forced by stopping a launcher (SIGSTOP), a POSIX matter")
        orders = ["B's application ends while A is stopped",
                  "B's application ends after A has ended",
                  "B saves after A has ended",
                  "B's launcher gives up waiting for the lock A holds"]
        for index, order in enumerate(orders):
            with self.subTest(order):
                self.begin("order-%d" % index)
                folder = self.folder("L%d" % index)
                tag = str(index)
                a_release, b_save, b_release = (self.mark("%s-%s" % (m, tag)) for m in
                                                ("a-release", "b-save", "b-release"))
                a, b = self.start_pair(folder, tag, a_release, b_save, b_release,
                                       b_waits=index == 3)
                open(a_release, "w").close()
                deadline = time.monotonic() + ARGS.timeout
                while not self.returned_by(folder, "A-" + tag):
                    self.assertLess(time.monotonic(), deadline, order + ": A's return")
                    time.sleep(0.001)
                # A's return has read the dictionary folder: A stops here (or,
                # when it got further, wherever it is).
                os.kill(a.pid, signal.SIGSTOP)
                try:
                    if index != 2:
                        self.b_saves(b, b_save, tag)
                    if index in (0, 3):
                        open(b_release, "w").close()
                        b.started.wait_for_group_end()
                    if index == 3:
                        # Its return waits for the state lock while A, stopped
                        # within its own, may hold it: the wait runs out.
                        code, text = self.end(b)
                        self.assertIn(code, (0, 217), order + ": B\n" + text)
                        print("\n%s: B ended %d%s" % (order, code, ", its wait ran out"
                                                       if "has been held" in text else ""),
                              file=sys.stderr)
                finally:
                    os.kill(a.pid, signal.SIGCONT)
                code, text = self.end(a)
                self.assertEqual(code, 0, order + ": A\n" + text)
                if index == 2:
                    self.b_saves(b, b_save, tag)
                open(b_release, "w").close()
                if index != 3:
                    self.end(b)  # killed by its application, whose end it waits for
                self.assertTrue(os.path.exists(b.written), order)
                self.assert_proved(order + ": once everyone has left", pending_ok=True)
                code, text = self.run_alone(folder, "L-next-%s.orvfg" % tag)
                self.assertEqual(code, 0, order + ": the next run\n" + text)
                self.assert_proved(order)

    def test_stress_on_timing_with_a_large_dictionary(self):
        # Thousands of figures: A's return reads and packs them for long
        # enough that B's save falls before, within and after it.
        count = 2000 if not ARGS.windows else 800
        folder = self.folder("L", archive=False)
        self.user_archive(folder, {"big-%04d.orvfg" % i: b"point(%d).\n" % i * 5
                                   for i in range(count)})
        rng = random.Random(1701)
        rounds = batches(5, 2)
        outcomes = {}
        span = 0.5
        for round_ in range(rounds):
            tag = "r%d" % round_
            a_release, b_save, b_release = (self.mark("%s-%s" % (m, tag)) for m in
                                            ("a-release", "b-save", "b-release"))
            a, b = self.start_pair(folder, tag, a_release, b_save, b_release)
            # A's application ends first; B saves before, within or after
            # A's return, and ends before or after A's leave (spread over
            # how long A took to return and leave last time).
            save_at = rng.uniform(0, span)
            steps = [(a_release, 0.0), (b_save, save_at),
                     (b_release, save_at + rng.uniform(0, span))]
            began = time.monotonic()
            for mark, at in sorted(steps, key=lambda step: step[1]):
                time.sleep(max(0.0, at - (time.monotonic() - began)))
                open(mark, "w").close()
            code, text = self.end(a)
            span = max(0.05, 1.2 * (time.monotonic() - began))
            self.assertEqual(code, 0, tag + ": A\n" + text)
            self.end(b)
            pending = os.path.exists(self.work)
            outcomes["W left for the next run" if pending else "W removed"] = outcomes.get(
                "W left for the next run" if pending else "W removed", 0) + 1
            self.assert_proved(tag, pending_ok=True)
            code, text = self.run_alone(folder, "L-next-%s.orvfg" % tag)
            self.assertEqual(code, 0, tag + ": the next run\n" + text)
            self.assert_proved(tag)
        print("\njoined launcher killed: %d rounds over %d figures; %s"
              % (rounds, count, outcomes), file=sys.stderr)


# --- 2. The lock file deleted while an application runs -----------------------------------------


class LockFileDeleted(ProofCase):
    """The lock file deleted (as a cleaner of old files does) while an
    application runs, its launcher killed first or not: the next launchers
    never clear or remove W under it, and its later save reaches its folder."""

    def delete_lock(self):
        lock = os.path.join(self.temp, "orvane42.lock")
        if not ARGS.windows:
            if os.path.exists(lock):
                os.remove(lock)
            return
        # On Windows a cleaner deletes through the system, whose share modes
        # refuse a file the launcher or its application holds open: the lock
        # file and its slot files are tried, and what the application holds
        # stays.
        for path in glob.glob(lock + "*"):
            subprocess.run([ARGS.runner, "cmd", "/c", "del", system_path(path)],
                           env=dict(os.environ, WINEDEBUG="-all"), capture_output=True)
        self.assertNotEqual(glob.glob(lock + "*"), [],
                            "every lock file was deleted through Windows under an application")

    def start_application(self, folder, tag, killed):
        save, release, started, kill = (self.mark("%s-%s" % (m, tag)) for m in
                                        ("save", "release", "started", "kill"))
        extra = {"KILL_LAUNCHER_WHEN": system_path(kill)} if killed else {}
        run = self.start(folder, "L-app-%s.orvfg" % tag, "app-" + tag,
                         SAVE_WHEN=system_path(save), WAIT_FOR=system_path(release),
                         STARTED=system_path(started),
                         DONE=system_path(self.mark("done-" + tag)), **extra)
        wait_for(started, tag + ": the application")
        if killed:
            # Once W's record names the application (its launcher and the
            # application itself), its application kills the launcher.
            deadline = time.monotonic() + ARGS.timeout
            while len([l for l in self.record_lines() if l.startswith(b"user ")]) < 2:
                self.assertLess(time.monotonic(), deadline, tag + ": the record's users")
                time.sleep(0.002)
            open(kill, "w").close()
            self.wait_for_end(run)
        return run, save, release

    def next_launcher(self, folder, other, which, tag):
        """A launcher from the folder or the other one, while the application
        runs: it joins, or is refused untouched; W stays set up."""
        if which == "L":
            code, text = self.end(self.start(folder, "L-%s.orvfg" % tag, tag))
            self.assertEqual(code, 0, tag + ": joins\n" + text)
        else:
            before = self.folder_state(other)
            code, text = self.end(self.start(other, "M-%s.orvfg" % tag, tag))
            self.assertEqual(code, 217, tag + ": refused\n" + text)
            self.assertIn(IN_USE, text, tag)
            self.assertEqual(self.folder_state(other), before, tag + ": the refused one wrote")
        for name in ("orvane-ready", "orvane.exe", "dictheo"):
            self.assertTrue(os.path.exists(os.path.join(self.work, name)),
                            "%s: W was cleared under the application (%s)" % (tag, name))

    def finish_application(self, run, save, release, killed, tag):
        open(save, "w").close()
        wait_for(run.tried, tag + ": the application's save")
        self.assertTrue(os.path.exists(run.written),
                        tag + ": the application could not save: W was removed under it")
        open(release, "w").close()
        if killed:
            run.started.wait_for_group_end()
            self.end(run)
            self.assert_proved(tag + ": the application has ended", pending_ok=True)
            code, text = self.run_alone(run.folder, "L-after-%s.orvfg" % tag)
            self.assertEqual(code, 0, tag + ": the next run from the folder\n" + text)
        else:
            code, text = self.end(run)
            self.assertEqual(code, 0, tag + ": its own launcher\n" + text)
        self.assertIn(run.figure, self.figures_in(run.folder), tag + ": the later save")
        self.assert_proved(tag)

    def test_each_order_of_the_next_launchers(self):
        rows = [(killed, order) for killed in (False, True)
                for order in (("L", "M"), ("M", "L"), ("L", "L", "M"))]
        for index, (killed, order) in enumerate(rows):
            label = "%s, then %s" % ("launcher killed" if killed else "launcher waiting",
                                     " ".join(order))
            with self.subTest(label):
                self.begin("row-%d" % index)
                folder, other = self.folder("L%d" % index), self.folder("M%d" % index)
                run, save, release = self.start_application(folder, str(index), killed)
                for step, which in enumerate(order):
                    self.delete_lock()
                    self.next_launcher(folder, other, which, "%d-%d-%s" % (index, step, which))
                self.finish_application(run, save, release, killed, label)

    def test_stress_of_deletions_and_arrivals(self):
        rng = random.Random(2207)
        rounds = batches(8, 2)
        folder, other = self.folder("L"), self.folder("M")
        for round_ in range(rounds):
            tag = "r%d" % round_
            killed = rng.random() < 0.5
            run, save, release = self.start_application(folder, tag, killed)
            for step in range(rng.randint(1, 4)):
                if rng.random() < 0.7:
                    self.delete_lock()
                time.sleep(rng.uniform(0, 0.03))
                self.next_launcher(folder, other, rng.choice("LM"), "%s-%d" % (tag, step))
            self.finish_application(run, save, release, killed, tag)


# --- 3. A late recovery over newer files ----------------------------------------------------------


class LateRecovery(ProofCase):
    """A session cut off with its results in W; then the launcher folder's
    files get newer content; then a run with the first temporary folder.
    The newer files stay, and the old session's results go beside them."""

    def newer_by_another_session(self, folder, index):
        temp = self.add_home("temp-other-%d" % index)
        code, text = self.run_alone(folder, "L-newer-%d.orvfg" % index, temp=temp)
        self.assertEqual(code, 0, text)
        for name in ("trad_dyn.pl", "dictheo.zip"):
            self.protect(os.path.join(folder, name))
        self.own[folder] = {}  # the session's archive holds the old figures and its own

    def newer_by_hand(self, folder, index):
        self.hand_edit(folder)
        self.user_archive(folder, {"L-hand-%d.orvfg" % index: b"made by hand\n"}, protect=True)

    def archive_added(self, folder, index):
        self.user_archive(folder, {"L-added-%d.orvfg" % index: b"added by the user\n"},
                          protect=True)

    def test_each_newer_content_then_each_recovery(self):
        makers = [("a complete run with another temporary folder", self.newer_by_another_session),
                  ("a hand edit", self.newer_by_hand),
                  ("an archive added where the session had none", self.archive_added)]
        index = 0
        for label, make_newer in makers:
            for recovery in ("from the folder", "from another folder"):
                row = "%s; recovery %s" % (label, recovery)
                with self.subTest(row):
                    index += 1
                    self.begin("case-%d" % index)
                    without = make_newer == self.archive_added
                    folder = self.folder("L%d" % index, archive=not without)
                    old = self.cut_off(folder, "L-old-%d.orvfg" % index, "old-%d" % index)
                    if without:
                        # The user's archive, added since, is where the
                        # session's figures belong now: beside it.
                        self.saved[old.figure] = (folder, STAND_IN_FIGURE)
                    make_newer(folder, index)
                    if recovery == "from the folder":
                        # An application that saves nothing: whatever changes
                        # in the folder is the recovery's doing.
                        code, text = self.run_alone(folder, "L-rec-%d.orvfg" % index, NOOP="1")
                    else:
                        code, text = self.run_alone(self.folder("M%d" % index),
                                              "M-rec-%d.orvfg" % index)
                    self.assertEqual(code, 217, row + "\n" + text)
                    self.assertIn(KEPT, text, row)
                    self.assertNotEqual(self.kept_copies(folder, "dictheo.zip"), [], row)
                    self.assert_proved(row)
                    self.release(folder)
                    code, text = self.run_alone(folder, "L-then-%d.orvfg" % index)
                    self.assertEqual(code, 0, row + ": the run after\n" + text)
                    self.assert_proved(row + ": the run after")


# --- 4. A folder made again at the launcher folder's path -----------------------------------------


class FolderMadeAgain(ProofCase):
    """The session cut off; its launcher folder deleted and made again. Where
    identities are lasting the results go into a package in the home, named,
    and nothing is written into the new folder; elsewhere the new folder's
    files are never replaced and the results go beside them."""

    def remake(self, folder, with_files, index):
        self.make_again(folder)
        if with_files:
            self.user_archive(folder, {"new-%d.orvfg" % index: b"the new folder's own\n"},
                              protect=True)
            self.hand_edit(folder)

    def test_each_new_folder_then_each_run(self):
        index = 0
        for with_files in (False, True):
            for next_run in ("from the new folder", "from another folder"):
                row = "made again %s; a run %s" % ("with files" if with_files else "empty",
                                                   next_run)
                with self.subTest(row):
                    index += 1
                    self.begin("case-%d" % index)
                    folder = self.folder("L%d" % index)
                    self.cut_off(folder, "L-old-%d.orvfg" % index)
                    lasting = self.identity_is_lasting()
                    self.remake(folder, with_files, index)
                    before = self.tree_state(folder)
                    if next_run == "from the new folder":
                        code, text = self.run_alone(folder, "L-new-%d.orvfg" % index, NOOP="1")
                    else:
                        other = self.folder("M%d" % index)
                        code, text = self.run_alone(other, "M-%d.orvfg" % index)
                    self.assertEqual(code, 217, row + "\n" + text)
                    if lasting:
                        self.assertEqual(self.tree_state(folder), before,
                                         row + ": written into the new folder")
                        self.assertEqual(len(self.packages(self.temp)), 1, row)
                    self.assert_proved(row)
                    # Every later run names the package until its folder is back.
                    code, text = self.run_alone(folder, "L-later-%d.orvfg" % index, NOOP="1")
                    self.assertEqual(code, 217 if self.packages(self.temp) else 0,
                                     row + ": later\n" + text)
                    self.assert_proved(row + ": later")


# --- 3 and 4 under stress: a seeded mix of late recoveries -------------------------------------


class RecoveryMix(ProofCase):
    """Cut-off sessions, complete runs with a second temporary folder, hand
    edits, archives added and removed, folders made again, and recoveries
    from the folder and from another, in a seeded order."""

    def test_stress_of_late_recoveries(self):
        rng = random.Random(3301)
        steps = batches(40, 10)
        folder, other = self.folder("L"), self.folder("M")
        second = self.add_home("temp-2")
        counts = {}
        for step in range(steps):
            label = "step %d" % step
            action = rng.choice(["cut off", "cut off", "complete", "other temp", "hand edit",
                                 "archive replaced", "archive removed", "made again",
                                 "from L", "from L, saving nothing", "from M"])
            counts[action] = counts.get(action, 0) + 1
            figure = "L-%d.orvfg" % step
            if action == "cut off":
                if os.path.exists(self.work):
                    continue  # the first temporary folder's W waits already
                self.cut_off(folder, figure, "cut-%d" % step)
            elif action in ("complete", "from L"):
                code, text = self.run_alone(folder, figure, "run-%d" % step)
                self.release(folder)
            elif action == "other temp":
                code, text = self.run_alone(folder, figure, "second-%d" % step, temp=second)
                self.release(folder)
            elif action == "from L, saving nothing":
                code, text = self.run_alone(folder, figure, NOOP="1")
            elif action == "from M":
                code, text = self.run_alone(other, "M-%d.orvfg" % step)
            elif action == "hand edit":
                self.hand_edit(folder)
            elif action == "archive replaced":
                self.user_archive(folder, {"L-user-%d.orvfg" % step: b"the user's\n"},
                                  protect=True)
            elif action == "archive removed":
                path = os.path.join(folder, "dictheo.zip")
                if os.path.exists(path):
                    self.forget(folder)
                    os.remove(path)
                self.protected.pop(path, None)
                self.own.pop(folder, None)
            elif action == "made again":
                self.make_again(folder)
                if rng.random() < 0.5:
                    self.user_archive(folder, {"L-again-%d.orvfg" % step: b"again\n"},
                                      protect=True)
            self.assert_proved(label + " (%s)" % action, pending_ok=True)
        for temp in (self.temp, second):
            self.release(folder)
            self.run_alone(folder, "L-settle-%s.orvfg" % os.path.basename(temp), temp=temp)
        self.assert_proved("settled")
        print("\nrecovery mix: %d steps; %s" % (steps, counts), file=sys.stderr)


# --- 5. A damaged ready record --------------------------------------------------------------------


def replace_line(lines, key, value):
    return [value if line.startswith(key) else line for line in lines]


class DamagedRecord(ProofCase):
    """Every field of W's ready record damaged in turn, and the record
    deleted, with results pending in W: no figure is lost, and the next run
    ends 0 only when everything is in its folder."""

    def damages(self):
        fingerprint = b"123 1600000000000000000 0badf00d"
        return [
            ("the heading", lambda ls: [b"orvane work folder 9"] + ls[1:]),
            ("the folder, garbled", lambda ls: replace_line(ls, b"launcher-folder ",
                                                            b"launcher-folder %zz")),
            ("the identity, garbled", lambda ls: replace_line(ls, b"launcher-identity ",
                                                              b"launcher-identity x y")),
            ("the identity, another one", lambda ls: replace_line(
                ls, b"launcher-identity ", b"launcher-identity 1 2 3 1")),
            ("the boot, another one", lambda ls: replace_line(ls, b"boot ",
                                                              b"boot another-boot")),
            ("the payload, garbled", lambda ls: replace_line(ls, b"payload ", b"payload 1 2")),
            ("the payload, another one", lambda ls: replace_line(ls, b"payload ",
                                                                 b"payload " + fingerprint)),
        ] + [
            ("%s, %s" % (key.decode().strip(), kind),
             (lambda key, value: lambda ls: replace_line(ls, key, key + value))(key, value))
            for key in (b"translations-at-start ", b"archive-at-start ",
                        b"translations-written ", b"archive-written ")
            for kind, value in (("garbled", b"12 x"), ("unknown", b"unknown"),
                                ("absent", b"absent"), ("another file", fingerprint))
        ] + [
            ("a user line, garbled", lambda ls: ls[:-1] + [b"user 0 x", b""]),
            ("a user line naming a process long gone", lambda ls: ls[:-1] +
             [b"user %d 1" % os.getpid(), b""]),
            ("cut short", lambda ls: [b"\n".join(ls)[:-7]]),
            ("empty", lambda ls: [b""]),
        ]

    def pending_results(self, folder, index):
        """A killed run: W ready with a figure and translations pending."""
        self.cut_off(folder, "L-killed-%d.orvfg" % index, "killed-%d" % index)

    def damage_and_recover(self, folder, other, label, damage, index, pending_ok=False):
        record = os.path.join(self.work, "orvane-ready")
        if damage is None:
            os.remove(record)
        else:
            damaged = b"\n".join(damage(self.record_lines()))
            with open(record, "wb") as f:
                f.write(damaged)
        if label == "the boot, another one":
            # A cleaner at boot took a part of W: the run must set W up afresh.
            os.remove(os.path.join(self.work, "brindle.dll"))
        seen = os.path.join(self.scratch, "seen-%d" % index)
        code, text = self.run_alone(folder, "L-next-%d.orvfg" % index, "next",
                              RECORD=system_path(seen))
        self.assertEqual(Record(seen).args, ["next"], label)
        if label == "the boot, another one":
            self.assertIn("brindle.dll", Record(seen).entries,
                          label + ": a W from another boot was taken up")
        self.assert_proved(label, pending_ok)
        if code == 217:
            self.assertIn(KEPT, text, label)
        # A run after delivers or names what was kept, and is never blocked.
        code, text = self.run_alone(folder, "L-after-%d.orvfg" % index)
        self.assertIn(code, (0, 217), label + ": after\n" + text)
        self.assert_proved(label + ": after", pending_ok)
        self.assertEqual(self.folder_state(other), self.other_before, label + ": reached M")

    def test_each_field_damaged_in_turn(self):
        rows = [("the record deleted", None)] + self.damages()
        outcomes = {}
        for index, (label, damage) in enumerate(rows):
            with self.subTest(label):
                self.begin("case-%d" % index)
                folder, other = self.folder("L%d" % index), self.folder("M")
                self.other_before = self.folder_state(other)
                self.pending_results(folder, index)
                self.damage_and_recover(folder, other, label, damage, index)
                outcomes[label] = "package" if self.packages(self.temp) else "returned"
        print("\ndamaged record: %s" % outcomes, file=sys.stderr)

    def test_stress_of_random_damage(self):
        rng = random.Random(5501)
        rounds = batches(25, 4)
        outcomes = {"W stays": 0}
        other = self.folder("M")
        self.other_before = self.folder_state(other)
        for round_ in range(rounds):
            folder = self.folder("L%d" % round_)
            self.pending_results(folder, round_)
            record = os.path.join(self.work, "orvane-ready")
            data = bytearray(self.read(record))
            for _ in range(rng.randint(1, 4)):
                at = rng.randrange(len(data))
                kind = rng.choice(["flip", "cut", "insert"])
                if kind == "flip":
                    data[at] = rng.choice(b"0123456789abcdef x\n%")
                elif kind == "cut":
                    del data[at:at + rng.randint(1, 8)]
                else:
                    data[at:at] = bytes([rng.choice(b"0123456789 \n")])
            with open(record, "wb") as f:
                f.write(bytes(data))
            # A damage may leave a record that every run takes up and none
            # can prove (see below): W may stay, its results in L.
            self.damage_and_recover(folder, other, "round %d" % round_,
                                    lambda ls, data=bytes(data): data.split(b"\n"), round_,
                                    pending_ok=True)
            outcomes["W stays"] += os.path.exists(self.work)
            outcomes["packages"] = len(self.packages(self.temp))
        print("\ndamaged record, stress: %d rounds; %s" % (rounds, outcomes), file=sys.stderr)

    def test_a_folder_line_naming_another_path(self):
        # The identity still names the launcher folder, so every run from it
        # takes W up and returns into it; the leaving launcher looks for the
        # results in its own folder, which the identity names, not at the
        # record's path (a folder that is gone, or another one), and W goes.
        other = self.folder("M")
        for index, path in enumerate([os.path.join(self.scratch, "gone"), other]):
            folder = self.folder("L%d" % index)
            self.pending_results(folder, index)
            lines = replace_line(self.record_lines(), b"launcher-folder ",
                                 b"launcher-folder " + system_path(path).encode() + b"/")
            with open(os.path.join(self.work, "orvane-ready"), "wb") as f:
                f.write(b"\n".join(lines))
            for attempt in range(2):
                code, text = self.run_alone(folder, "L-next-%d-%d.orvfg" % (index, attempt))
                self.assertEqual(code, 0, text)
                self.assert_proved("run %d" % attempt, pending_ok=True)
            self.assertFalse(os.path.exists(self.work), path + ": W stays with its results in L")


# --- 6. A child of the application that lives on without the run slot -----------------------------


class ChildWithoutSlot(ProofCase):
    """A child of the application that holds nothing of W saves a figure
    after the application and its launcher have ended: the figure is never
    deleted without a word by the next run from another folder, or from the
    folder after its archive changed. (On POSIX, a child that writes after W
    was set up afresh for another folder is a limit no launcher can lift: the
    child's save always comes before the next run here.)"""

    def session_with_child(self, folder, tag, killed):
        save, child_done = self.mark("child-save-" + tag), self.mark("child-done-" + tag)
        child_written, child_id = self.mark("child-written-" + tag), self.mark("child-id-" + tag)
        extra = {"KILL_LAUNCHER": "1"} if killed else {}
        run = self.start(folder, "L-%s.orvfg" % tag, tag, CHILD_SAVE_WHEN=system_path(save),
                         CHILD_FIGURE="L-child-%s.orvfg" % tag,
                         CHILD_WRITTEN=system_path(child_written),
                         CHILD_DONE=system_path(child_done), CHILD_ID=system_path(child_id),
                         DONE=system_path(self.mark("done-" + tag)), **extra)
        code, text = self.end(run)
        if not killed:
            self.assertIn(code, (0, 217), tag + "\n" + text)
        wait_for(child_id, tag + ": the child")
        self.children.append(int(self.read(child_id)))
        return save, child_written, child_done

    def setUp(self):
        super().setUp()
        self.children = []

    def tearDown(self):
        for pid in self.children:
            try:
                if not ARGS.windows:
                    os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        super().tearDown()

    def child_saves(self, folder, tag, save, written, done):
        open(save, "w").close()
        wait_for(done, tag + ": the child's end")
        if os.path.exists(written):
            self.saved["L-child-%s.orvfg" % tag] = (folder, CHILD_FIGURE)
            return True
        return False

    def next_run(self, folder, other, how, tag):
        if how == "from another folder":
            return self.run_alone(other, "M-%s.orvfg" % tag)
        if how == "from the folder after its archive changed":
            self.user_archive(folder, {"L-user-%s.orvfg" % tag: b"the user's\n"}, protect=True)
            return self.run_alone(folder, "L-next-%s.orvfg" % tag, NOOP="1")
        return self.run_alone(folder, "L-next-%s.orvfg" % tag)

    def test_each_next_run_after_the_childs_save(self):
        rows = [(killed, how) for killed in (False, True)
                for how in ("from another folder", "from the folder after its archive changed")]
        outcomes = {}
        for index, (killed, how) in enumerate(rows):
            label = "%s; next run %s" % ("launcher killed" if killed else "launcher ended", how)
            with self.subTest(label):
                self.begin("row-%d" % index)
                folder, other = self.folder("L%d" % index), self.folder("M%d" % index)
                tag = str(index)
                save, written, done = self.session_with_child(folder, tag, killed)
                saved = self.child_saves(folder, tag, save, written, done)
                outcomes[label] = "saved" if saved else "W gone, nothing saved"
                self.assert_proved(label + ": the child has saved", pending_ok=True)
                self.next_run(folder, other, how, tag)
                self.assert_proved(label)
                self.release(folder)
                code, text = self.run_alone(folder, "L-last-%s.orvfg" % tag)
                self.assert_proved(label + ": a last run")
        print("\nchild without the slot: %s" % outcomes, file=sys.stderr)

    def test_stress_of_childs_saves(self):
        rng = random.Random(6607)
        rounds = batches(12, 3)
        folder, other = self.folder("L"), self.folder("M")
        outcomes = {}
        for round_ in range(rounds):
            tag = "r%d" % round_
            killed = rng.random() < 0.5
            save, written, done = self.session_with_child(folder, tag, killed)
            time.sleep(rng.uniform(0, 0.05))
            saved = self.child_saves(folder, tag, save, written, done)
            key = ("killed" if killed else "ended") + (", saved" if saved else ", not saved")
            outcomes[key] = outcomes.get(key, 0) + 1
            self.next_run(folder, other, rng.choice(["from another folder", "from the folder",
                                                     "from the folder after its archive "
                                                     "changed"]), tag)
            self.assert_proved(tag, pending_ok=True)
            self.release(folder)
        self.run_alone(folder, "L-settle.orvfg")
        self.assert_proved("settled")
        print("\nchild without the slot, stress: %s" % outcomes, file=sys.stderr)


# --- 7. Results kept and the keeper killed --------------------------------------------------------


class KeeperKilled(ProofCase):
    """A run that must keep another session's results (beside newer files, or
    in a package for a folder made again) killed at moments spread over it."""

    def prepare(self, folder, kind, tag):
        self.cut_off(folder, "L-old-%s.orvfg" % tag, "old-" + tag)
        if kind == "newer files":
            self.hand_edit(folder)
            self.user_archive(folder, {"L-hand-%s.orvfg" % tag: b"by hand\n"}, protect=True)
        else:
            self.make_again(folder)

    def setUp(self):
        super().setUp()
        self.cut_short_copies = set()

    def assert_folder_sound(self, folder, label):
        """As for every case, but a kept copy of trad_dyn.pl may be cut short:
        it is written under its own name rather than put in place whole, so
        a keeper killed while it writes one leaves it so. The translations
        are kept again, whole, by the runs that follow (the invariant is
        checked on figures), and such copies are counted."""
        for name in self.kept_copies(folder, "trad_dyn.pl"):
            path = os.path.join(folder, name)
            if not self.read(path).endswith(END_OF_TRANSLATIONS):
                self.cut_short_copies.add(path)
        kept = set(self.kept_copies(folder, "dictheo.zip") +
                   self.kept_copies(folder, "trad_dyn.pl"))
        left = set(os.listdir(folder)) - {"dictheo.zip", "trad_dyn.pl", "trad_dyn.csv"} - kept
        self.assertEqual(left, set(), label + ": a pending file was left behind")
        translations = os.path.join(folder, "trad_dyn.pl")
        if os.path.exists(translations):
            self.assertTrue(self.read(translations).endswith(END_OF_TRANSLATIONS), label)
        for name in self.kept_copies(folder, "dictheo.zip"):
            self.archive_entries(os.path.join(folder, name))  # a whole archive

    def keeper(self, folder, other, from_folder, tag):
        if from_folder:
            return self.start(folder, "L-keeper-%s.orvfg" % tag, NOOP="1")
        return self.start(other, "M-keeper-%s.orvfg" % tag)

    def test_killed_at_any_moment(self):
        posix_only(self, "a launcher is killed by its process id, a POSIX matter")
        rng = random.Random(7703)
        kinds = ("newer files", "folder made again")
        span = {}
        for kind in kinds:
            # How long a whole keeping run takes, unkilled.
            tag = "span-" + kind.split()[0]
            self.begin(tag)
            folder, other = self.folder("L-" + tag), self.folder("M-" + tag)
            self.prepare(folder, kind, tag)
            began = time.monotonic()
            self.end(self.keeper(folder, other, True, tag))
            span[kind] = time.monotonic() - began
            self.assert_proved(tag)
        rounds = batches(16, 0)
        outcomes = {}
        for round_ in range(rounds):
            kind = kinds[round_ % 2]
            tag = "r%d" % round_
            self.begin(tag)
            folder, other = self.folder("L-" + tag), self.folder("M-" + tag)
            self.prepare(folder, kind, tag)
            from_folder = rng.random() < 0.5
            run = self.keeper(folder, other, from_folder, tag)
            time.sleep(span[kind] * (round_ // 2 + rng.random()) / (rounds // 2))
            killed = run.started.poll() is None
            if killed:
                os.kill(run.pid, signal.SIGKILL)
            self.end(run)
            wait_for_process_group_end(run.pid)  # its application, if it started one
            outcomes[(kind, killed)] = outcomes.get((kind, killed), 0) + 1
            self.assert_proved(tag + ": killed", pending_ok=True)
            # The later runs deliver or name whatever the killed one left.
            self.run_alone(other, "M-after-%s.orvfg" % tag)
            self.run_alone(folder, "L-after-%s.orvfg" % tag, NOOP="1")
            self.assert_proved("%s (%s, %s)" % (tag, kind, "killed" if killed else "whole"))
        print("\nkeeper killed: %d rounds; spans %s; %s; kept copies of trad_dyn.pl cut short: %d"
              % (rounds, {k: "%.0f ms" % (v * 1000) for k, v in span.items()}, outcomes,
                 len(self.cut_short_copies)), file=sys.stderr)


# --- 8. A taken-up W and an edited trad_dyn.csv ---------------------------------------------------


class TakenUpTable(ProofCase):
    """A session cut off; the user edits trad_dyn.csv; the next run from the
    folder takes W up, and its application reads the table as it is now."""

    def csv_path(self, folder):
        return os.path.join(folder, "trad_dyn.csv")

    def edit_csv(self, folder, text):
        if text is None:
            if os.path.exists(self.csv_path(folder)):
                os.remove(self.csv_path(folder))
        else:
            with open(self.csv_path(folder), "w") as f:
                f.write(text)

    def run_and_check_table(self, folder, figure, label, expect_taken_up):
        seen = os.path.join(self.scratch, "seen-" + figure)
        table = self.read(self.csv_path(folder)).decode() if os.path.exists(
            self.csv_path(folder)) else "(none)"
        code, text = self.run_alone(folder, figure, RECORD=system_path(seen))
        self.assertEqual(code, 0, label + "\n" + text)
        record = Record(seen)
        self.assertEqual(record.csv, table, label + ": the table the application read")
        if expect_taken_up:
            self.assertIn("taken-up-marker.txt", record.entries, label + ": not taken up")
        self.assert_proved(label)

    def cut_off_with_marker(self, folder, figure):
        self.cut_off(folder, figure)
        # What only a W taken up still holds.
        with open(os.path.join(self.work, "taken-up-marker.txt"), "wb") as f:
            f.write(b"left in W\n")

    def test_each_edit_of_the_table(self):
        edits = [("edited", "hello;bonjour\nnew;nouveau\n"), ("deleted", None),
                 ("created", "created;créé\n")]
        for index, (label, text) in enumerate(edits):
            with self.subTest(label):
                self.begin("row-%d" % index)
                folder = self.folder("L%d" % index)
                if label != "created":
                    self.edit_csv(folder, "hello;bonjour\n")
                self.cut_off_with_marker(folder, "L-cut-%d.orvfg" % index)
                self.edit_csv(folder, text)
                self.run_and_check_table(folder, "L-next-%d.orvfg" % index, label, True)

    def test_stress_of_edits_and_cut_off_sessions(self):
        rng = random.Random(8819)
        folder = self.folder("L")
        steps = batches(30, 8)
        for step in range(steps):
            action = rng.choice(["edit", "edit", "delete", "cut off", "cut off", "run"])
            label = "step %d (%s)" % (step, action)
            if action == "edit":
                self.edit_csv(folder, "".join("w%d;m%d\n" % (step, i)
                                              for i in range(rng.randint(1, 3))))
            elif action == "delete":
                self.edit_csv(folder, None)
            elif action == "cut off" and not os.path.exists(self.work):
                self.cut_off_with_marker(folder, "L-cut-%d.orvfg" % step)
            else:
                self.run_and_check_table(folder, "L-run-%d.orvfg" % step, label,
                                         os.path.exists(self.work))
            self.assert_proved(label, pending_ok=True)


# --- 9. FIFOs, links and sockets in the dictionary folder -----------------------------------------


class OddEntries(ProofCase):
    """What an application leaves in the dictionary folder that is no file:
    FIFOs, links, sockets. The run ends 0 when every figure went back, W is
    removed, and the next runs are not blocked."""

    def setUp(self):
        posix_only(self, "applications make no FIFOs, sockets or links under Wine")
        super().setUp()

    def odd_run(self, folder, figure, entries, label, killed=False):
        extra = {"KILL_LAUNCHER": "1", "DONE": system_path(self.mark("done-" + figure))} \
            if killed else {}
        run = self.start(folder, figure, ODD_ENTRIES=",".join(entries),
                         LINK_TARGET=os.path.join(self.outside, "precious.orvfg"),
                         alone=not killed, **extra)
        code, text = self.end(run, label)
        if not killed:
            self.assertEqual(code, 0, label + "\n" + text)
            self.assertFalse(os.path.exists(self.work), label + ": W stays")
            names = set(self.archive_entries(os.path.join(folder, "dictheo.zip")))
            self.assertEqual({n for n in names if n.split("/")[-1].startswith("odd")}, set(),
                             label + ": an entry that is no file was packed")
        self.assert_proved(label, pending_ok=killed)

    def test_each_kind_of_entry(self):
        rows = [("a FIFO", ["fifo:odd.fifo"]),
                ("a link to a file outside", ["link:odd.link"]),
                ("a socket", ["socket:odd.sock"]),
                ("all three in a subfolder", ["fifo:sub/odd.fifo", "link:sub/odd.link",
                                              "socket:sub/odd.sock"])]
        for index, (label, entries) in enumerate(rows):
            with self.subTest(label):
                self.begin("row-%d" % index)
                folder = self.folder("L%d" % index)
                self.odd_run(folder, "L-odd-%d.orvfg" % index, entries, label)
                code, text = self.run_alone(folder, "L-next-%d.orvfg" % index)
                self.assertEqual(code, 0, label + ": the next run\n" + text)
                self.assert_proved(label + ": the next run")

    def test_stress_of_odd_entries_taken_up_and_returned(self):
        rng = random.Random(9907)
        folder = self.folder("L")
        kinds = ["fifo", "link", "socket"]
        for step in range(batches(20, 0)):
            entries = ["%s:%sodd-%d-%d" % (rng.choice(kinds), rng.choice(["", "s/", "s/t/"]),
                                           step, i) for i in range(rng.randint(1, 4))]
            killed = rng.random() < 0.4
            self.odd_run(folder, "L-%d.orvfg" % step, entries, "step %d" % step, killed)
        code, text = self.run_alone(folder, "L-settle.orvfg")
        self.assertEqual(code, 0, text)
        self.assert_proved("settled")


# --- Every file operation of a recovery failing in turn ----------------------------------------


class FaultSweep(ProofCase):
    """A run that takes up or recovers another session's results, with each
    file operation failing in turn (the fault launcher), then a run that
    goes well: the invariant holds after both, with every figure's bytes."""

    STATES = ("taken up", "newer files", "joined")

    def prepare(self, state, tag):
        self.begin(tag)
        folder = self.folder("L")
        self.orphan = None
        if state == "joined":
            # An application of the folder whose launcher was killed runs on
            # in W: the faulty run joins it, and leaves W to it.
            release = self.mark("release-" + tag)
            self.orphan = self.start(folder, "L-orphan.orvfg", "orphan", KILL_LAUNCHER="1",
                                     WAIT_FOR=system_path(release))
            wait_for(self.orphan.written, tag + ": the orphan's save")
            self.wait_for_end(self.orphan)
            self.orphan_release = release
            return folder
        self.cut_off(folder, "L-cut.orvfg", "cut")
        if state == "newer files":
            # The faulty run's own session starts after these and may write
            # over them; its archive must hold the user's figures all the same.
            self.hand_edit(folder, protect=False)
            self.user_archive(folder, {"L-hand.orvfg": b"made by hand\n"})
        return folder

    def end_orphan(self):
        """Lets the application left running end, and waits for it."""
        if self.orphan is not None:
            open(self.orphan_release, "w").close()
            self.orphan.started.wait_for_group_end()
            self.end(self.orphan)
            self.orphan = None

    def faulty_run(self, folder, **env):
        run = self.start(folder, "L-faulty.orvfg", "faulty", launcher="orvane-launcher-faults",
                         alone=True, launcher_env={"ORVANE_" + n: v for n, v in env.items()})
        run.copies_named = False
        return self.end(run)

    def test_each_operation_failing_in_turn(self):
        stride = ARGS.fault_stride or (29 if ARGS.windows else 4)
        outcomes = {}
        for state in self.STATES:
            folder = self.prepare(state, state.replace(" ", "-") + "-count")
            count = os.path.join(self.scratch, "count")
            code, text = self.faulty_run(folder, FAULT_COUNT=system_path(count))
            self.assertIn(code, (0, 217), text)
            self.end_orphan()
            operations = int(self.read(count).split()[0])
            for at in range(1, operations + 1, stride):
                label = "%s: operation %d of %d failing" % (state, at, operations)
                folder = self.prepare(state, "%s-%d" % (state.replace(" ", "-"), at))
                code, text = self.faulty_run(folder, FAULT_MODE="fail", FAULT_AT=str(at))
                outcomes[(state, code)] = outcomes.get((state, code), 0) + 1
                # While another application is in W nobody returns again: what
                # the faulty run left in the folder is what the user sees.
                self.assert_proved(label, pending_ok=True)
                self.end_orphan()
                self.release(folder)
                code, text = self.run_alone(folder, "L-after.orvfg")
                self.assertIn(code, (0, 217), label + ": the run after\n" + text)
                self.assert_proved(label + ": the run after")
        print("\nfault sweep: every %d-th operation; exit codes %s" % (stride, outcomes),
              file=sys.stderr)


# --- 10. A console application under Wine ---------------------------------------------------------


def pe_subsystem(data):
    """The subsystem field of a PE executable's optional header."""
    header = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, header + 24 + 68)[0]


class ConsoleApplication(ProofCase):
    """The demo payload's application is a console program: Windows gives it
    a console host, which holds its inherited hold on W a moment after it
    ends. Run after run, W is removed and the exit code is 0."""

    def test_many_plain_runs(self):
        if not ARGS.windows:
            self.skipTest("console hosts are a Windows matter")
        with zipfile.ZipFile(ARGS.payload) as z:
            self.assertEqual(pe_subsystem(z.read("orvane.exe")), 3,
                             "the payload's application is no console program")
        folder = self.folder("L")
        for index in range(30):
            code, text = self.run_alone(folder, "L-%d.orvfg" % index)
            self.assertEqual(code, 0, "run %d\n%s" % (index, text))
            self.assertFalse(os.path.exists(self.work), "run %d: W stays" % index)
        self.assert_proved("30 runs")


if __name__ == "__main__":
    main(extra_options=[("--batches", int, 0, "batches of each stress (0: the default)"),
                        ("--fault-stride", int, 0, "sweep every n-th operation (0: the default)"),
                        ("--payload", str, None, "the demo payload")])
