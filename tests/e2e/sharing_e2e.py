#!/usr/bin/env python3
"""Several launchers, one work folder: the user's dictionary survives double
starts, launchers from a second folder, links where folders were expected,
and a process the application leaves behind.

The invariants, checked after every batch:
- the user's dictheo.zip is a valid archive holding every figure it held
  before and every figure that an application started from its folder added,
  and never a figure of another folder;
- trad_dyn.pl is one complete file ("% end of translations" last);
- no pending file is left in a launcher folder, and the work folder is gone
  once the last launcher has left.

Usage: sharing_e2e.py --bin DIR [--windows --runner WINE] [--batches N] [unittest args]
"""
import os
import random
import shutil
import sys
import time

from e2e_support import ARGS, LauncherCase, launcher_pending_name, main, program, system_path

END_OF_TRANSLATIONS = b"% end of translations\n"
IN_USE = "is in use by the application started from"


def batches(posix, windows):
    if ARGS.batches:
        return ARGS.batches
    return windows if ARGS.windows else posix


class SharingCase(LauncherCase):
    def make_folder(self, name, figures):
        folder = os.path.join(self.scratch, name)
        os.makedirs(folder, exist_ok=True)
        self.make_archive(os.path.join(folder, "dictheo.zip"),
                          {f: ("%s of %s\n" % (f, name)).encode() for f in figures})
        return folder

    def figures_in(self, folder):
        return set(self.names_in(os.path.join(folder, "dictheo.zip")))

    def kept_copies(self, folder, file_name):
        """The kept copies of the user's file in the folder: "dictheo (kept
        2026-12-13 10.42).zip" and the like."""
        stem, extension = os.path.splitext(file_name)
        return sorted(n for n in os.listdir(folder)
                      if n.startswith(stem + " (kept ") and n.endswith(")" + extension))

    def figures_kept_beside(self, folder):
        """Figures in the kept copies of the folder's archive."""
        found = set()
        for name in self.kept_copies(folder, "dictheo.zip"):
            found |= set(self.names_in(os.path.join(folder, name)))
        return found

    def assert_folder_sound(self, folder, label):
        kept = set(self.kept_copies(folder, "dictheo.zip") + self.kept_copies(folder, "trad_dyn.pl"))
        left = set(os.listdir(folder)) - {"dictheo.zip", "trad_dyn.pl", "trad_dyn.csv"} - kept
        self.assertEqual(left, set(), label + ": a pending file was left behind")
        for name in ["trad_dyn.pl"] + self.kept_copies(folder, "trad_dyn.pl"):
            translations = os.path.join(folder, name)
            if os.path.exists(translations):
                self.assertTrue(self.read(translations).endswith(END_OF_TRANSLATIONS),
                                label + ": %s was cut short" % name)
        for name in self.kept_copies(folder, "dictheo.zip"):
            self.names_in(os.path.join(folder, name))  # a whole archive

    def run_in(self, folder, env=None):
        """One launcher from the folder, waited for: its exit code."""
        code, _, err = self.start_launcher(cwd=folder, env=env).finish(ARGS.timeout)
        self.stderr = err.decode(errors="replace")
        return code

    def run_batch(self, starts):
        """Starts every (folder, figure) at once; the exit code and the
        failure text of each, in order."""
        rng = random.Random(len(starts) * 7919 + sum(len(f) for _, f in starts))
        runs = []
        for folder, figure in starts:
            env = {"ORVANE_STAND_IN_FIGURE": figure,
                   "ORVANE_STAND_IN_SLEEP_MS": str(rng.randrange(0, 25)),
                   "ORVANE_STAND_IN_RECORD": system_path(os.path.join(self.scratch, figure))}
            runs.append(self.start_launcher(env=env, cwd=folder))
        results = []
        for run in runs:
            code, _, err = run.finish(ARGS.timeout)
            results.append((code, self.failure_text_of(err.decode(errors="replace"))))
        return results


class DoubleStart(SharingCase):
    def test_launchers_started_at_once_never_lose_a_figure(self):
        home = self.make_folder("home", ["%d.orvfg" % i for i in range(5)])
        expected = self.figures_in(home)
        per_batch = 3 if ARGS.windows else 4
        count = batches(25, 5)
        for batch in range(count):
            label = "batch %d" % batch
            figures = ["b%d_%d.orvfg" % (batch, i) for i in range(per_batch)]
            results = self.run_batch([(home, f) for f in figures])
            self.assertEqual(len(results), len(figures), label + ": every launcher ran")
            for figure, (code, text) in zip(figures, results):
                self.assertEqual(code, 0, "%s, %s: a double start shows no error\n%s"
                                 % (label, figure, text))
            expected |= set(figures)
            self.assertLessEqual(expected, self.figures_in(home), label + ": a figure was lost")
            self.assert_folder_sound(home, label)
            self.assertFalse(os.path.exists(self.work), label + ": the last one out removes W")
        print("\ndouble start: %d batches of %d launchers, %d figures kept"
              % (count, per_batch, len(expected)), file=sys.stderr)


class TwoFolders(SharingCase):
    def test_a_second_folder_while_the_first_runs_is_refused_untouched(self):
        first = self.make_folder("first", ["f.orvfg"])
        second = self.make_folder("second", ["s.orvfg"])
        with open(os.path.join(second, "trad_dyn.pl"), "wb") as f:
            f.write(b"second's own translations\n" + END_OF_TRANSLATIONS)
        before = {n: self.read(os.path.join(second, n)) for n in os.listdir(second)}
        started = os.path.join(self.scratch, "started")
        release = os.path.join(self.scratch, "release")
        running = self.start_launcher(cwd=first, env={
            "ORVANE_STAND_IN_WAIT_FOR": system_path(release),
            "ORVANE_STAND_IN_STARTED": system_path(started),
            "ORVANE_STAND_IN_FIGURE": "first-run.orvfg"})
        deadline = time.monotonic() + ARGS.timeout
        while not os.path.exists(started):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        refused = self.start_launcher(cwd=second, env={"ORVANE_STAND_IN_FIGURE": "x.orvfg"})
        code, _, err = refused.finish(ARGS.timeout)
        self.assertIsNone(running.poll(), "refused at once, while the first still runs")
        self.assertEqual(code, 217)
        text = self.failure_text_of(err.decode(errors="replace"))
        self.assertIn(IN_USE, text)
        self.assertIn(system_path(first), text, "the message names the folder in use")
        self.assertEqual({n: self.read(os.path.join(second, n)) for n in os.listdir(second)},
                         before, "nothing in the second folder was touched")
        open(release, "w").close()
        code, _, err = running.finish(ARGS.timeout)
        self.assertEqual(code, 0, err.decode(errors="replace"))
        self.assertEqual(self.figures_in(first), {"f.orvfg", "first-run.orvfg"})
        # Once the first has left, the second runs on its own dictionary.
        self.assertEqual(self.run_in(second, {"ORVANE_STAND_IN_FIGURE": "x.orvfg"}), 0,
                         self.stderr)
        self.assertEqual(self.figures_in(second), {"s.orvfg", "x.orvfg"})

    def test_launchers_from_two_folders_at_once_keep_each_folders_own_figures(self):
        # In each batch one folder's application is started first and holds
        # W until the others have come: its folder runs (the second launcher
        # joins) and the other folder is refused. Which folder goes first,
        # and the timing of the others, change from batch to batch.
        folders = {name: self.make_folder(name, ["%s%d.orvfg" % (name, i) for i in range(3)])
                   for name in ("one", "two")}
        expected = {name: self.figures_in(folder) for name, folder in folders.items()}
        rng = random.Random(20)
        count = batches(20, 4)
        ran = {"one": 0, "two": 0}
        for batch in range(count):
            label = "batch %d" % batch
            first, other = rng.sample(["one", "two"], 2)
            started, release = (os.path.join(self.scratch, "%s-%d" % (m, batch))
                                for m in ("started", "release"))
            holder_figure = "%s_b%d_first.orvfg" % (first, batch)
            holder = self.start_launcher(cwd=folders[first], env={
                "ORVANE_STAND_IN_FIGURE": holder_figure,
                "ORVANE_STAND_IN_STARTED": system_path(started),
                "ORVANE_STAND_IN_WAIT_FOR": system_path(release),
                "ORVANE_STAND_IN_RECORD": system_path(os.path.join(self.scratch, holder_figure))})
            deadline = time.monotonic() + ARGS.timeout
            while not os.path.exists(started):
                self.assertLess(time.monotonic(), deadline, label)
                time.sleep(0.005)
            starts = [(name, "%s_b%d_%d.orvfg" % (name, batch, i))
                      for i, name in enumerate(rng.sample([first, other, other], 3))]
            results = self.run_batch([(folders[name], figure) for name, figure in starts])
            open(release, "w").close()
            code, _, err = holder.finish(ARGS.timeout)
            self.assertEqual(code, 0, "%s: the first\n%s" % (label, err.decode(errors="replace")))
            expected[first].add(holder_figure)
            for (name, figure), (code, text) in zip(starts, results):
                if name == first:
                    self.assertEqual(code, 0, "%s, %s: joins\n%s" % (label, figure, text))
                    expected[name].add(figure)
                else:
                    self.assertEqual(code, 217, "%s, %s: refused\n%s" % (label, figure, text))
                    self.assertIn(IN_USE, text, "%s, %s: refused as in use" % (label, figure))
            ran[first] += 1
            for name, folder in folders.items():
                other_name = "two" if name == "one" else "one"
                held = self.figures_in(folder)
                self.assertLessEqual(expected[name], held, "%s, %s: a figure was lost"
                                     % (label, name))
                self.assertEqual({f for f in held if f.startswith(other_name)}, set(),
                                 "%s: %s gained the other folder's figures" % (label, name))
                refused = {f for n, f in starts if n == other}
                self.assertEqual(held & refused, set(), label + ": a refused launcher's figure")
                self.assert_folder_sound(folder, label)
            self.assertFalse(os.path.exists(self.work), label)
        print("\ntwo folders: %d batches of 4 launchers, each ran one folder and refused the "
              "other; first: %s" % (count, ran), file=sys.stderr)


class LeftoverProcess(SharingCase):
    def test_a_process_left_in_the_work_folder_does_not_stop_the_next_run(self):
        # The application leaves a process behind that keeps a file of W open
        # (on Windows W can then be neither removed nor renamed). A later run
        # from the same folder still starts the application and returns the
        # dictionary whole.
        home = self.make_folder("home", ["a.orvfg"])
        held = os.path.join(self.scratch, "held")
        first = self.start_launcher(cwd=home, env={"ORVANE_STAND_IN_HOLD_MS": "6000",
                                                   "ORVANE_STAND_IN_HELD": system_path(held),
                                                   "ORVANE_STAND_IN_FIGURE": "first.orvfg"})
        code, _, err = first.finish(ARGS.timeout)
        self.assertEqual(code, 0, err.decode(errors="replace"))
        deadline = time.monotonic() + ARGS.timeout
        while not os.path.exists(held):  # the holder has opened its file
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        self.assertEqual(self.figures_in(home), {"a.orvfg", "first.orvfg"})
        second = self.start_launcher(cwd=home, env={"ORVANE_STAND_IN_FIGURE": "second.orvfg"})
        code, _, err = second.finish(ARGS.timeout)
        self.assertEqual(code, 0, err.decode(errors="replace"))
        self.assertEqual(self.figures_in(home), {"a.orvfg", "first.orvfg", "second.orvfg"})
        self.assert_folder_sound(home, "after the second run")


class Links(SharingCase):
    """Links where the launcher expects a folder or a file of its own: what
    they lead to is never written, deleted or packed."""

    def setUp(self):
        super().setUp()
        if ARGS.windows:
            # Wine 8 makes no Windows links (CreateSymbolicLinkW succeeds and
            # makes nothing), and the POSIX links that stand in for them are
            # deleted through: DeleteFileW on one removes what it leads to.
            # A test there would try Wine, not the launcher.
            self.skipTest("Wine has no Windows links to try")
        self.outside = os.path.join(self.scratch, "outside")
        os.makedirs(self.outside)
        for name in ("precious.orvfg", "other.txt"):
            with open(os.path.join(self.outside, name), "wb") as f:
                f.write(b"not the launcher's: " + name.encode())

    def outside_state(self):
        return {n: self.read(os.path.join(self.outside, n)) for n in sorted(os.listdir(self.outside))}

    def test_links_in_the_work_folder_and_the_launcher_folder(self):
        home = self.make_folder("home", ["mine.orvfg"])
        # A link under a name of the pending form whose check digits no
        # launcher made: the user's own, never taken for a leftover.
        made = launcher_pending_name("dictheo.zip")
        not_made = made[:-len("0000.tmp")] + ("ffff" if not made.endswith("ffff.tmp") else "0000")
        not_made = os.path.join(home, not_made + ".tmp")
        cases = [
            ("a dictionary folder that is a link, in a W cut short",
             lambda: self.plant_dictionary_link(ready=False), 0),
            ("a dictionary folder that is a link, in a ready W",
             lambda: self.plant_dictionary_link(ready=True, home=home), 0),
            ("a link under a pending name no launcher made", lambda: os.symlink(
                os.path.join(self.outside, "precious.orvfg"), not_made), 0),
        ]
        for label, plant, code in cases:
            with self.subTest(label):
                before = self.outside_state()
                plant()
                # A dictionary folder that is a link is no result: what it
                # leads to is never read, packed or deleted.
                self.assertEqual(self.run_in(home), code, label + "\n" + self.stderr)
                if code:
                    self.assertIn("were kept in", self.stderr, label)
                self.assertEqual(self.outside_state(), before, label + ": outside touched")
                self.assertEqual(self.figures_in(home), {"mine.orvfg", "run.orvfg"}, label)
                self.assertFalse(os.path.exists(self.work), label)
                if label.startswith("a link under"):
                    self.assertTrue(os.path.islink(not_made),
                                    "a link that is not the launcher's own stays as it is")
                    os.remove(not_made)

    def plant_dictionary_link(self, ready, home=None):
        if ready:
            # A run killed while the application runs leaves W ready.
            self.run_in(home, {"ORVANE_STAND_IN_KILL_LAUNCHER": "1"})
            self.assertTrue(os.path.exists(os.path.join(self.work, "orvane-ready")))
            shutil.rmtree(os.path.join(self.work, "dictheo"))
        else:
            os.makedirs(self.work, mode=0o700)
            shutil.copy(program("orvane-stand-in"), os.path.join(self.work, "orvane.exe"))
        os.symlink(self.outside, os.path.join(self.work, "dictheo"))

    def test_a_leftover_pending_link_goes_as_a_link(self):
        home = self.make_folder("home", ["mine.orvfg"])
        planted = os.path.join(home, launcher_pending_name("dictheo.zip"))
        os.symlink(os.path.join(self.outside, "precious.orvfg"), planted)
        before = self.outside_state()
        self.assertEqual(self.run_in(home), 0, self.stderr)
        self.assertFalse(os.path.lexists(planted), "removed as a leftover of a killed run")
        self.assertEqual(self.outside_state(), before)


if __name__ == "__main__":
    main(extra_options=[("--batches", int, 0, "batches of each stress (0: the default)")])
