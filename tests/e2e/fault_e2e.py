#!/usr/bin/env python3
"""The user's files survive every fault.

The user's own data lives in two files of the launcher folder, "dictheo.zip"
and "trad_dyn.pl". A sweep makes each file operation of a whole run fail in
turn, and then makes the disk full from each write on; another kills the
launcher at moments spread over a whole run; a third sends it the signals a
terminal or a session sends. After each such run, each of the two files must
be exactly its old version or exactly its complete new version, no pending
file may be left in the launcher folder, and a normal run that follows must
bring every figure back.

Under Wine (--windows --runner WINE) the sweep runs with each launcher
started through orvane-e2e-env as in the other end-to-end tests, and the
failure text is read from Wine's relay trace of the message box; kills and
signals are POSIX matters and skip. --modes picks the fault modes swept.

Usage: fault_e2e.py --bin DIR [--kills N] [--modes fail,diskfull,partial] [--stride N]
                    [--first-stride N] [--windows --runner WINE] [unittest args]
"""
import argparse
import io
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support  # noqa: E402
from e2e_support import run_tests, system_path  # noqa: E402

ARGS = None
OLD_TRANSLATIONS = b"% the user's translations from an earlier run\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def zip_contents(data):
    """Entry name -> bytes, or None when data is not a valid archive."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            if z.testzip() is not None:
                return None
            return {i.filename: z.read(i.filename) for i in z.infolist()}
    except (zipfile.BadZipFile, OSError, EOFError):
        return None


def launcher_command(name):
    """The command that starts a built launcher (or tool) by its name."""
    path = os.path.join(ARGS.bin, name + (".exe" if ARGS.windows else ""))
    if ARGS.windows:
        return [ARGS.runner, os.path.join(ARGS.bin, "orvane-e2e-env.exe"), system_path(path)]
    return [path]


def failure_text(stderr):
    """The failure report: standard error on POSIX, the message box under Wine."""
    if ARGS.windows:
        return (e2e_support.box_text_copies(stderr) or
                "".join(text for _, text, _ in e2e_support.message_boxes(stderr)))
    return stderr


def run_launcher(name, cwd, env, *args):
    """Runs a launcher to its end, its output kept in files: under Wine a
    process it leaves (the desktop its first message box starts) would hold
    a pipe open long after the launcher has ended. An application that kills
    its launcher is waited for too: it holds W until it ends."""
    command = launcher_command(name) + list(args)
    code, out, err = e2e_support.StartedLauncher(command, cwd, env).finish(120)
    return subprocess.CompletedProcess(command, code, out, err)


class FaultCase(unittest.TestCase):
    figures = 3
    USER_FILES = {"dictheo.zip", "trad_dyn.pl"}

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="orvane-faults-")
        self.home = os.path.join(self.scratch, "home")
        self.temp = os.path.join(self.scratch, "temp")
        os.makedirs(self.home)
        figures = os.path.join(self.scratch, "figures")
        os.makedirs(figures)
        paths = []
        for i in range(self.figures):
            path = os.path.join(figures, "%d.orvfg" % (100 + i))
            with open(path, "wb") as f:
                f.write(os.urandom(2000) if i % 2 else b"point(a, 1, 2).\n" * 200)
            paths.append(path)
        old_zip = os.path.join(self.scratch, "old.zip")
        runner = [ARGS.runner] if ARGS.windows else []
        subprocess.run(runner + [os.path.join(ARGS.bin, "orvane-zip" + (".exe" if ARGS.windows
                                                                      else "")), "create",
                                 system_path(old_zip)] + [system_path(p) for p in paths],
                       check=True, capture_output=True, env=dict(os.environ, WINEDEBUG="-all"))
        with open(old_zip, "rb") as f:
            self.old_zip = f.read()

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def reset(self):
        shutil.rmtree(self.temp, ignore_errors=True)
        os.makedirs(self.temp, mode=0o700)
        for name in os.listdir(self.home):
            os.remove(os.path.join(self.home, name))
        with open(os.path.join(self.home, "dictheo.zip"), "wb") as f:
            f.write(self.old_zip)
        with open(os.path.join(self.home, "trad_dyn.pl"), "wb") as f:
            f.write(OLD_TRANSLATIONS)

    def environment(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("TEMP", "TMP", "TMPDIR")}
        env["TEMP"] = self.temp
        if ARGS.windows:
            env["ORVANE_E2E_SET_TEMP"] = system_path(self.temp)
            env["WINEDEBUG"] = "-all,+relay"
        env.update(extra)
        return env

    def user_files(self):
        out = {}
        for name in ("dictheo.zip", "trad_dyn.pl"):
            path = os.path.join(self.home, name)
            out[name] = read(path) if os.path.exists(path) else None
        return out

    def original_figures(self):
        return set(zip_contents(self.old_zip))

    def assert_no_pending_files(self, label):
        left = set(os.listdir(self.home)) - self.USER_FILES
        self.assertEqual(left, set(), label + ": a pending file was left behind")

    def run_normally(self, label):
        """A normal run after a faulty one: it works, and the user's archive
        then holds every original figure and the new one."""
        result = run_launcher("orvane-launcher", self.home, self.environment())
        self.assertEqual(result.returncode, 0, label + "\n" + result.stderr.decode(errors="replace"))
        contents = zip_contents(read(os.path.join(self.home, "dictheo.zip")))
        self.assertIsNotNone(contents, label + ": the dictionary is damaged")
        self.assertLessEqual(self.original_figures() | {"run.orvfg"}, set(contents), label)
        self.assert_no_pending_files(label + ", then a normal run")
        self.assertFalse(os.path.exists(os.path.join(self.temp, "orvane42")), label)

    def assert_old_or_new(self, files, new, label):
        self.assertIsNotNone(files["trad_dyn.pl"], label + ": trad_dyn.pl is missing")
        self.assertIn(files["trad_dyn.pl"], (OLD_TRANSLATIONS, new["trad_dyn.pl"]),
                      label + ": trad_dyn.pl is partial")
        self.assertIsNotNone(files["dictheo.zip"], label + ": dictheo.zip is missing")
        if files["dictheo.zip"] != self.old_zip:
            self.assertEqual(zip_contents(files["dictheo.zip"]), new["dictheo.zip"],
                             label + ": dictheo.zip is neither the old nor the new archive")


class FaultSweep(FaultCase):
    """Each file operation of a whole run fails in turn; the disk fills up
    from each write on; each write is cut short and then fails. The sweep is
    strict: a run that ends 0 has returned everything (the new trad_dyn.pl
    and every figure); a run whose application ran and that leaves the old
    files ends 217 with the results kept (in W, or in a kept folder beside
    it); and the normal run that follows leaves nothing behind.

    It starts from several states of the work folder: none; a ready one from
    this folder, taken up; one in use by an application of this folder whose
    launcher was killed, joined (the application ends after the faulty run);
    one left by a killed run from another folder, whose results go back there
    first; and a launcher folder without a user archive. The first is swept
    every FIRST_STRIDE-th fault; the others every STRIDE-th."""

    STATES = ("fresh", "taken up", "joined", "another folder", "no user archive")

    def run_faulty(self, **env):
        return run_launcher("orvane-launcher-faults", self.home, self.environment(**env),
                            "the document")

    def other_folder(self):
        return os.path.join(self.scratch, "other")

    def prepare(self, state):
        """Resets both folders and brings W into the state."""
        self.reset()
        shutil.rmtree(self.other_folder(), ignore_errors=True)
        self.orphan = None
        if state == "joined":
            self.leave_application_running()
        elif state == "no user archive":
            os.remove(os.path.join(self.home, "dictheo.zip"))
        elif state in ("taken up", "another folder"):
            cwd = self.home
            if state == "another folder":
                cwd = self.other_folder()
                os.makedirs(cwd)
                with open(os.path.join(cwd, "dictheo.zip"), "wb") as f:
                    f.write(self.old_zip)
            # The application ends by itself, and is waited for: until then
            # it holds W.
            run_launcher("orvane-launcher", cwd,
                         self.environment(ORVANE_STAND_IN_KILL_LAUNCHER="1",
                                          ORVANE_STAND_IN_FIGURE="killed.orvfg"))
            assert os.path.exists(os.path.join(self.temp, "orvane42", "orvane-ready")), state

    def leave_application_running(self):
        """An application of this folder that killed its launcher and goes on
        running in W until released; its figure is written."""
        release = os.path.join(self.scratch, "release")
        written = os.path.join(self.scratch, "orphan-written")
        for mark in (release, written):
            if os.path.exists(mark):
                os.remove(mark)
        env = self.environment(ORVANE_STAND_IN_KILL_LAUNCHER="1",
                               ORVANE_STAND_IN_FIGURE="killed.orvfg",
                               ORVANE_STAND_IN_WAIT_FOR=system_path(release),
                               ORVANE_STAND_IN_WRITTEN=system_path(written))
        self.orphan = e2e_support.StartedLauncher(launcher_command("orvane-launcher"), self.home,
                                                  env)
        self.orphan.finish(120)  # killed by its application, which writes its figure first
        assert os.path.exists(written), "the application's figure"
        self.orphan_release = release

    def end_application(self):
        """Releases the application left running, and waits for its end."""
        if self.orphan is not None:
            open(self.orphan_release, "w").close()
            self.orphan.wait_for_group_end()
            self.orphan = None

    def expected_figures(self, state):
        figures = self.original_figures() | {"run.orvfg"}
        return figures | {"killed.orvfg"} if state in ("taken up", "joined") else figures

    def kept_folders(self):
        return [n for n in os.listdir(self.temp) if n.startswith("orvane42.kept.")]

    def results_kept(self):
        """The run's figure is still somewhere the next run or the user finds
        it: in W, in a package of kept results beside it (as an archive, or a
        folder of an earlier launcher), or in a kept copy beside the user's
        archive."""
        folders = [os.path.join(self.temp, "orvane42", "dictheo")]
        folders += [os.path.join(self.temp, n, "dictheo") for n in self.kept_folders()]
        if any(os.path.exists(os.path.join(p, "run.orvfg")) for p in folders):
            return True
        archives = [os.path.join(self.temp, n, "dictheo.zip") for n in self.kept_folders()]
        archives += [os.path.join(self.home, n) for n in os.listdir(self.home)
                     if n.startswith("dictheo (kept ") and n.endswith(").zip")]
        return any(os.path.exists(a) and "run.orvfg" in (zip_contents(read(a)) or {})
                   for a in archives)

    def assert_run_kept_its_promise(self, state, result, written, label):
        stderr = result.stderr.decode(errors="replace")
        self.assertIn(result.returncode, (0, 217), label + "\n" + stderr)
        files = self.user_files()
        self.assertNotEqual(files["trad_dyn.pl"], None, label)
        self.assertIn(files["trad_dyn.pl"], (OLD_TRANSLATIONS, self.new_translations(files)),
                      label + ": trad_dyn.pl is partial")
        archive = files["dictheo.zip"]
        if state == "no user archive":
            self.assertIsNone(archive, label + ": an archive was made from the default")
            returned = files["trad_dyn.pl"] != OLD_TRANSLATIONS
        else:
            self.assertIsNotNone(archive, label + ": dictheo.zip is missing")
            contents = zip_contents(archive)
            self.assertIsNotNone(contents, label + ": dictheo.zip is damaged")
            if archive != self.old_zip:
                self.assertEqual(set(contents), self.expected_figures(state),
                                 label + ": dictheo.zip is neither the old nor the new archive")
            returned = archive != self.old_zip and files["trad_dyn.pl"] != OLD_TRANSLATIONS
        if result.returncode == 0:
            self.assertTrue(returned, label + ": exit 0, but not every result went back")
            self.assertTrue(os.path.exists(written), label + ": exit 0, but nothing ran")
        else:
            self.assertIn("An unhandled exception occurred at $", failure_text(stderr), label)
            if os.path.exists(written) and not returned:
                self.assertTrue(self.results_kept(), label + ": the results are lost\n" + stderr)
        if self.kept_folders():
            self.assertIn("were kept in", failure_text(stderr),
                          label + ": results kept without a word")
        self.assert_no_pending_files(label)

    def new_translations(self, files):
        data = files["trad_dyn.pl"] or b""
        return data if data.endswith(b"% end of translations\n") else None

    def assert_follow_up_brings_everything_back(self, state, label):
        result = run_launcher("orvane-launcher", self.home, self.environment())
        stderr = result.stderr.decode(errors="replace")
        # The follow-up itself never has to keep anything; it names the
        # results that wait in the temporary folder for another launcher
        # folder, as every run does until one from there takes them.
        if result.returncode != 0:
            self.assertTrue(self.kept_folders(), label + ", then a normal run\n" + stderr)
            self.assertIn("were kept where you can find them", failure_text(stderr), label)
            self.assertNotIn(self.home + "dictheo (kept", failure_text(stderr), label)
        if state == "another folder" and self.kept_folders():
            # A run from that folder takes them back.
            other = run_launcher("orvane-launcher", self.other_folder(), self.environment())
            self.assertEqual(other.returncode, 0, label + ", then a run from the other folder\n"
                             + other.stderr.decode(errors="replace"))
            self.assertEqual(self.kept_folders(), [], label + ": delivered")
        files = self.user_files()
        self.assertTrue(files["trad_dyn.pl"].endswith(b"% end of translations\n"), label)
        if state != "no user archive":
            contents = zip_contents(files["dictheo.zip"])
            self.assertIsNotNone(contents, label + ": the dictionary is damaged")
            self.assertLessEqual(self.original_figures() | {"run.orvfg"}, set(contents), label)
            if state in ("taken up", "joined") and not self.kept_folders():
                self.assertIn("killed.orvfg", contents, label + ": the killed run's figure")
        if state == "another folder":
            theirs = zip_contents(read(os.path.join(self.other_folder(), "dictheo.zip")))
            self.assertIn("killed.orvfg", theirs, label + ": the other folder's figure")
        self.assert_no_pending_files(label + ", then a normal run")
        left = [n for n in os.listdir(self.temp)
                if n.startswith("orvane42") and not n.startswith("orvane42.lock") and
                not n.startswith("orvane42.kept.")]
        self.assertEqual(left, [], label + ": leftovers after the normal run")

    def sweep(self, state, stride):
        self.prepare(state)
        count_file = os.path.join(self.scratch, "count")
        written = os.path.join(self.scratch, "written")
        clean = self.run_faulty(ORVANE_FAULT_COUNT=system_path(count_file),
                                ORVANE_STAND_IN_WRITTEN=system_path(written))
        self.end_application()
        self.assertEqual(clean.returncode, 0, clean.stderr)
        operations, writes = map(int, read(count_file).split())
        counted = {"fail": operations, "diskfull": writes, "partial": writes}
        plans = [(mode, k) for mode in ARGS.modes for k in range(1, counted[mode] + 1)]
        plans = plans[::stride]
        outcomes = {0: 0, 217: 0}
        for mode, k in plans:
            label = "%s: %s at %d" % (state, mode, k)
            self.prepare(state)
            if os.path.exists(written):
                os.remove(written)
            result = self.run_faulty(ORVANE_FAULT_MODE=mode, ORVANE_FAULT_AT=str(k),
                                     ORVANE_STAND_IN_WRITTEN=system_path(written))
            self.assert_run_kept_its_promise(state, result, written, label)
            outcomes[result.returncode] = outcomes.get(result.returncode, 0) + 1
            self.end_application()
            self.assert_follow_up_brings_everything_back(state, label)
        print("\nfault sweep from %s: %d operations, %d writes, %d faults injected; exit codes %s"
              % (state, operations, writes, len(plans), outcomes), file=sys.stderr)

    def test_every_fault_from_every_starting_state(self):
        for state in ARGS.states or self.STATES:
            with self.subTest(state):
                self.sweep(state, ARGS.first_stride if state == "fresh" else ARGS.stride)


class PosixFaultCase(FaultCase):
    """Kills and signals as a POSIX system sends them."""

    def setUp(self):
        if ARGS.windows:
            self.skipTest("kills and signals are POSIX matters")
        super().setUp()


class Kills(PosixFaultCase):
    # Enough figure files for the set-up and the dictionary return to take a while.
    figures = 40

    def start(self, started=None, extra=None):
        launcher = os.path.join(ARGS.bin, "orvane-launcher")
        env = self.environment(**(extra or {}))
        if started:
            env["ORVANE_STAND_IN_STARTED"] = started
        return subprocess.Popen([launcher], cwd=self.home, env=env, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def whole_run_span(self):
        spans = []
        for _ in range(3):
            self.reset()
            begun = time.monotonic()
            self.start().wait()
            spans.append(time.monotonic() - begun)
        return max(spans)

    def test_killed_at_any_moment_of_a_run(self):
        span = self.whole_run_span()
        rng = random.Random(42)
        outcomes = {"old": 0, "new": 0, "work folder left": 0}
        for attempt in range(ARGS.kills):
            label = "attempt %d" % attempt
            self.reset()
            proc = self.start()
            # Spread evenly over the run, with a random offset in each slot.
            time.sleep(span * (attempt + rng.random()) / ARGS.kills)
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
            proc.wait()
            data = read(os.path.join(self.home, "dictheo.zip"))
            if data == self.old_zip:
                outcomes["old"] += 1
            else:
                contents = zip_contents(data)
                self.assertIsNotNone(contents, label + ": the dictionary is damaged")
                self.assertLessEqual(self.original_figures() | {"run.orvfg"}, set(contents))
                outcomes["new"] += 1
            translations = read(os.path.join(self.home, "trad_dyn.pl"))
            self.assertTrue(translations == OLD_TRANSLATIONS or
                            (translations.startswith(b"% translations written by the stand-in\n")
                             and translations.endswith(b"% end of translations\n")),
                            label + ": trad_dyn.pl is neither the old nor a complete new one")
            if os.path.exists(os.path.join(self.temp, "orvane42")):
                outcomes["work folder left"] += 1
            self.run_normally(label)
        print("\nkills: %d runs killed across %.1f ms, each followed by a normal run; %s"
              % (ARGS.kills, span * 1000, outcomes), file=sys.stderr)


class Signals(PosixFaultCase):
    """Ctrl-C in a terminal reaches the launcher and the application alike;
    SIGTERM and SIGHUP come to the launcher (a session ending, a kill)."""
    figures = 40

    def start(self, extra=None):
        launcher = os.path.join(ARGS.bin, "orvane-launcher")
        return subprocess.Popen([launcher], cwd=self.home, env=self.environment(**(extra or {})),
                                start_new_session=True, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

    def send(self, proc, name, group=False):
        if group:
            os.killpg(proc.pid, getattr(signal, name))  # as a terminal does with Ctrl-C
        else:
            proc.send_signal(getattr(signal, name))

    def test_while_the_application_runs_the_results_come_back(self):
        written = os.path.join(self.scratch, "written")
        for name in ("SIGINT", "SIGTERM", "SIGHUP"):
            with self.subTest(name):
                self.reset()
                if os.path.exists(written):
                    os.remove(written)
                # The stand-in writes its results, then waits until the signal
                # ends it (or two minutes pass).
                proc = self.start({"ORVANE_STAND_IN_WRITTEN": written,
                                   "ORVANE_STAND_IN_WAIT_FOR": os.path.join(self.scratch,
                                                                            "never")})
                deadline = time.monotonic() + 60
                while not os.path.exists(written):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.001)
                self.send(proc, name, group=name == "SIGINT")
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 0, err.decode(errors="replace"))
                self.assertIn("run.orvfg", zip_contents(read(os.path.join(self.home,
                                                                          "dictheo.zip"))))
                self.assertTrue(read(os.path.join(self.home, "trad_dyn.pl"))
                                .endswith(b"% end of translations\n"))
                self.assertFalse(os.path.exists(os.path.join(self.temp, "orvane42")))
                self.assert_no_pending_files(name)

    def test_at_any_moment_the_work_folder_goes_and_the_files_hold(self):
        # The signals go to the launcher alone: an application killed while it
        # writes leaves what it wrote, which no launcher can tell from a
        # whole file.
        span = Kills.whole_run_span(self)
        rng = random.Random(7)
        outcomes = {}
        runs = 60
        for attempt in range(runs):
            name = ("SIGINT", "SIGTERM", "SIGHUP")[attempt % 3]
            label = "%s, attempt %d" % (name, attempt)
            self.reset()
            proc = self.start()
            time.sleep(span * (attempt + rng.random()) / runs)
            if proc.poll() is None:
                self.send(proc, name)
            _, err = proc.communicate(timeout=60)
            err = err.decode(errors="replace")
            if proc.returncode == -getattr(signal, name):
                # Ended before it set its handlers up, as any program would:
                # it had touched nothing yet.
                self.assertEqual(self.user_files()["dictheo.zip"], self.old_zip, label)
            else:
                self.assertIn(proc.returncode, (0, 217), label + "\n" + err)
            if proc.returncode == 217:
                self.assertIn("EInterrupted : The launcher was asked to stop", err, label)
                self.assertIn("Interrupted by signal", err, label)
            outcomes[proc.returncode] = outcomes.get(proc.returncode, 0) + 1
            files = self.user_files()
            translations = files["trad_dyn.pl"]
            self.assertTrue(translations == OLD_TRANSLATIONS or
                            translations.endswith(b"% end of translations\n"), label)
            if files["dictheo.zip"] != self.old_zip:
                # The application may have ended by the signal passed on to it
                # before it added its figure; every original one is there.
                self.assertLessEqual(self.original_figures(),
                                     set(zip_contents(files["dictheo.zip"]) or {}), label)
            self.assertFalse(os.path.exists(os.path.join(self.temp, "orvane42")),
                             label + ": the work folder is removed")
            self.assert_no_pending_files(label)
        print("\nsignals: %d runs signalled across %.1f ms; exit codes %s"
              % (runs, span * 1000, outcomes), file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--kills", type=int, default=150)
    parser.add_argument("--stride", type=int, default=5,
                        help="sweep every n-th fault from the states after the first")
    parser.add_argument("--first-stride", type=int, default=1,
                        help="sweep every n-th fault from the first state (no work folder)")
    parser.add_argument("--modes", default="fail,diskfull,partial",
                        help="the fault modes swept, separated by commas")
    parser.add_argument("--states", default="",
                        help="the starting states swept, separated by commas (default: all)")
    parser.add_argument("--windows", action="store_true",
                        help="the programs are Windows programs, run by --runner (Wine)")
    parser.add_argument("--runner", default="", help="the Wine loader")
    ARGS, rest = parser.parse_known_args()
    ARGS.states = [s for s in ARGS.states.split(",") if s]
    ARGS.bin = os.path.abspath(ARGS.bin)
    ARGS.modes = ARGS.modes.split(",")
    vars(e2e_support.ARGS).update(vars(ARGS))
    if ARGS.windows:
        e2e_support.configure_wine_relay()
    run_tests(rest)


if __name__ == "__main__":
    main()
