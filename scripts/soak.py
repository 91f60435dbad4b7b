#!/usr/bin/env python3
"""Soak: many launcher runs, mixed and concurrent, then an account of every
figure an application saved. It tries to lose the user's work; it is not a
test of the suite (ctest never runs it) and it asserts no single
interleaving: it counts where each saved figure ended.

    scripts/soak.py [--runs N] [--seed S] [--jobs J] [--keep] [--work DIR]
    scripts/soak.py --windows [--runs N] ...   # the .exe launcher under Wine

Natively it runs build/bin/orvane-launcher (default 10,000 runs); with
--windows it runs build-win/bin/orvane-launcher.exe and the Windows stand-in
under Wine through orvane-e2e-env, as the end-to-end tests do (500 is the
target there; build it first with scripts/test-windows.sh or its configure
lines). It exits 1 when a figure or an edit of the user's was lost, a figure
reached another launcher folder, a kept package was named by no run, L's
trad_dyn.pl was seen cut short, an archive could not be read, or something
outside the launcher's folders changed; 0 otherwise. --keep (and any
finding) keeps its folders, with runs.log: every run, its events and its
standard error.

The mix. A seeded generator (the seed is printed; --seed repeats the same
plan, not the same timing) draws scenarios, run by --jobs workers at once:
  plain        one launcher;
  double       two to four launchers from one launcher folder L at once
               (they share the work folder W);
  two folders  launchers from two launcher folders on one TEMP: one holds
               W with its application while the other's are refused, or
               both start at once;
  two temps    launchers of one L with two temporary folders at once;
  kill         the launcher killed by id (SIGKILL or SIGTERM) before,
               during or after its application; "lives on": killed while
               an application that goes on for a while runs;
  app kills    the application kills its own launcher and lives on, and
               another launcher may come meanwhile;
  kill app     the application killed by id;
  full disk    a tmpfs holds one TEMP and one L; it is resized to what it
               holds and a share of what the run's work folder takes (from
               nothing to about two work folders), and one or two runs use
               them (skipped, and said so, where mounting is refused);
  edit         the user adds a line with a unique stamp to L's trad_dyn.pl
               while no launcher of L runs (applications that outlived
               their launchers may);
  no archive   L's dictheo.zip is put aside for one run (whose application
               may outlive its launcher) and put back after it.
Every launcher has a time limit and is killed by its id past it. At the end
the stand-ins still running are ended by their ids, the tmpfs is given room,
and one final plain run goes from each L with each TEMP so that
pending results come back.

Accounting. Every run's application adds one figure of its own
(ORVANE_STAND_IN_FIGURE=sNNNNNN.orvfg, the launcher's argument is sNNNNNN);
the figure counts as saved when the stand-in made its WRITTEN mark (figures
of a run made while L had no dictheo.zip are not results: never counted).
The user's own figures, in each L's dictheo.zip at the start, count too. A
saved figure is found, by name and with its content, in the first of:
  L archive         its L's dictheo.zip (or an archive the launcher made in
                    L while the user's was put aside, which the soak renames
                    "dictheo (made while away N).zip" before putting the
                    user's back);
  L kept copy       "dictheo (kept *).zip" in its L;
  H kept and named  a kept package "orvane42.kept.<16 hex digits>" in a work
                    folder home H (the TEMP, or TEMP/orvane42-<uid> when
                    others may write to TEMP), as "dictheo.zip" or a
                    "dictheo" folder, whose name some run's standard error
                    (POSIX) or failure box (Wine) gave;
  wrong folder      only in the L of another launcher folder;
  kept not found    only in a kept package no run named;
  lost              nowhere of these (a figure still in W or in a removal
                    leftover after the final runs is lost, and said so).
A figure also found in another launcher folder is counted apart, as a fault.

The user's edits of trad_dyn.pl. An edit inserts "% user edit eNNNN ..."
before the last line of L's trad_dyn.pl, in one step, while no launcher of L
runs, so every launcher of L started either before it or after it; each
launcher start and each edit takes a number from one counter. A copy written
by a session names its run (argument('sNNNNNN')). The rule checked: every
version of L's trad_dyn.pl seen (a watcher looks every few milliseconds,
each edit looks before it writes, and the end looks last) must hold, as the
user's line, every edit made after the start of the run whose copy it is
(and before the look). A missing edit was replaced by the copy of a session
that started before it. Such an edit counts as lost unless its line is
still in L's trad_dyn.pl, in "trad_dyn (kept *).pl" in L, or in a kept
package. A replacement that a look missed (two in a row between looks) is
not seen; the watcher makes that rare, not impossible.

A version seen cut short (not ending in "% end of translations") is counted
apart, with the runs under way then: whose copy it is cannot be told, so it
judges no edit. Applications whose W lies on the tmpfs, and those the soak
kills, write no trad_dyn.pl: their own write, failing on the full disk or
killed half-way, would leave a copy cut short that is theirs, not the
launcher's. A figure counts as saved only when its stand-in wrote it whole.

Outside. A scratch folder beside the launcher folders and temporary folders
(and one on the tmpfs) holds files the launchers must never touch; it and
the list of the scratch root are compared at the end.
"""
import argparse
import collections
import glob
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import e2e_support  # noqa: E402  (message boxes and paths under Wine)

FIGURE_CONTENT = b"figure added by the stand-in\n"
END_OF_TRANSLATIONS = b"% end of translations\n"
KEPT_PACKAGE = re.compile(r"orvane42\.kept\.[0-9a-f]{16}")
WRITER = re.compile(rb"^argument\('(s\d{6})'\)\.$", re.M)
USER_EDIT = re.compile(rb"^% user edit (e\d{5}) ", re.M)
PAGE = 4096
SMALL_SIZE = 16 * 1024 * 1024
# The free space a full-disk scenario leaves on the tmpfs, in work folders
# of the launcher folder it runs from: from none to about two.
FREE_SHARES = [0, 0.02, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 1.0, 1.2, 1.6, 2.2]
# A work folder of the demo payload before the dictionary, on a tmpfs (a
# page at least for each of its files).
W_WITHOUT_DICTIONARY = 320 * 1024

KINDS = [  # (kind, weight)
    ("plain", 18), ("double", 12), ("two folders", 9), ("two temps", 8), ("kill", 18),
    ("app kills", 7), ("kill app", 6), ("full disk", 8), ("edit", 6), ("no archive", 3),
]


def now():
    return time.monotonic()


class Place:
    """A launcher folder or a temporary folder of the soak."""

    def __init__(self, name, path, small):
        self.name, self.path, self.small = name, path, small

    def file(self, name):
        return os.path.join(self.path, name)

    def home(self):
        """The work-folder home H of a temporary folder."""
        mode = os.stat(self.path).st_mode
        return os.path.join(self.path, "orvane42-%d" % os.getuid()) if mode & 0o002 else self.path


class Run:
    """One launcher run: what it was given, what happened to it."""

    def __init__(self, number, kind, folder, temp, counted=True):
        self.number, self.id = number, "s%06d" % number
        self.kind, self.folder, self.temp, self.counted = kind, folder, temp, counted
        self.figure = self.id + ".orvfg"
        self.env = {}
        self.events = []
        self.proc = self.err = None
        self.t0 = self.t_end = None
        self.began = None  # the soak's start, for times in the report
        self.start_seq = None
        self.exit_label = "not started"
        self.returncode = None
        self.stderr = ""
        self.killed_by = None

    def event(self, text):
        at = (now() - self.t0) * 1000 if self.t0 is not None else 0.0
        self.events.append((at, text))

    def describe(self):
        at = " at %.3f s" % (self.t0 - self.began) if self.t0 is not None else ""
        head = "%s (%s) from %s with TEMP %s%s: %s" % (self.id, self.kind, self.folder.name,
                                                       self.temp.name, at, self.exit_label)
        lines = [head] + ["    +%8.1f ms  %s" % e for e in self.events]
        return lines


class Gate:
    """A launcher folder taken shared by scenarios that run launchers from
    it, and alone by the user's own actions on it (an edit, dictheo.zip put
    aside): those then fall between its runs."""

    def __init__(self):
        self.cond = threading.Condition()
        self.shared = 0
        self.alone = False
        self.waiting_alone = 0

    def take(self, alone):
        with self.cond:
            if alone:
                self.waiting_alone += 1
                while self.alone or self.shared:
                    self.cond.wait()
                self.waiting_alone -= 1
                self.alone = True
            else:
                while self.alone or self.waiting_alone:
                    self.cond.wait()
                self.shared += 1

    def give(self, alone):
        with self.cond:
            if alone:
                self.alone = False
            else:
                self.shared -= 1
            self.cond.notify_all()


class Scenario:
    def __init__(self, kind, first, count, folders, alone, params):
        self.kind, self.first, self.count = kind, first, count
        self.folders, self.alone, self.params = folders, alone, params


def processes_of_groups(groups):
    """(pid, program name, group) of every live process in the groups."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            if fields[0] == "Z" or int(fields[2]) not in groups:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                first = f.read().split(b"\0")[0].decode(errors="replace").strip('"')
        except (OSError, ValueError):
            continue  # ended meanwhile
        found.append((int(entry), re.split(r"[\\/]", first)[-1].lower(), int(fields[2])))
    return found


def zip_entries(path):
    """{name: bytes} of an archive, and the trouble reading it (or None)."""
    entries, trouble = {}, None
    try:
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                try:
                    entries[info.filename] = z.read(info)
                except (zipfile.BadZipFile, OSError, ValueError) as e:
                    trouble = "%s: %s" % (info.filename, e)
    except (zipfile.BadZipFile, OSError, ValueError) as e:
        trouble = str(e)
    return entries, trouble


def tree_state(root):
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            digest = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
            state[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns, digest)
    return state


class Soak:
    def __init__(self, args):
        self.args = args
        self.windows = args.windows
        self.scale = 8 if self.windows else 1
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.seq = 0
        self.runs = {}
        self.scenarios = []
        self.next_scenario = 0
        self.done_runs = 0
        self.groups = set()
        self.problems = []          # worth saying, not a loss
        self.faults = []            # damage other than figures and edits: fails the soak
        self.last_writer = collections.defaultdict(int)  # L name -> seq of its last copy seen
        self.user_actions = collections.Counter()
        self.edits = collections.defaultdict(list)   # L name -> [(edit id, seq)]
        self.edit_lock = threading.Lock()
        self.edit_violations = {}   # edit id -> what replaced it
        self.edit_places = {}       # edit id -> (L name, when it was made)
        self.edit_count = 0
        self.cut_short = []
        self.last_seen = {}
        self.made_while_away = 0
        self.made_away = []
        self.stop_watching = threading.Event()
        self.small_lock = threading.Lock()
        self.small_mount = None
        self.small_note = ""
        self.wineserver = None
        self.wine_prefix = None
        self.root = None

    # --- set-up -------------------------------------------------------------

    def program(self, name):
        return os.path.join(self.args.bin, name + (".exe" if self.windows else ""))

    def system_path(self, path):
        return e2e_support.system_path(path)

    def set_up(self):
        for name in ["orvane-launcher"] + (["orvane-e2e-env"] if self.windows else []):
            if not os.path.exists(self.program(name)):
                sys.exit("soak: %s is not built (build it first)" % self.program(name))
        self.root = tempfile.mkdtemp(prefix="orvane-soak-", dir=self.args.work)
        self.marks = os.path.join(self.root, "marks")
        self.logs = os.path.join(self.root, "logs")
        self.stash = os.path.join(self.root, "stash")
        for folder in (self.marks, self.logs, self.stash):
            os.makedirs(folder)
        self.folders = [Place("L1", os.path.join(self.root, "L1"), False),
                        Place("L2", os.path.join(self.root, "L2"), False)]
        self.temps = [Place("A", os.path.join(self.root, "temp-a"), False),
                      Place("B", os.path.join(self.root, "temp-b"), False)]
        self.untouched = [os.path.join(self.root, "untouched")]
        self.mount_small()
        for temp in self.temps:
            os.makedirs(temp.path)
            os.chmod(temp.path, 0o700)
        for folder in self.folders:
            os.makedirs(folder.path)
            self.fill_launcher_folder(folder)
        for place in self.untouched:
            self.fill_untouched(place)
        self.base_env = dict(os.environ)
        for name in ("TEMP", "TMP", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY"):
            self.base_env.pop(name, None)
        if self.windows:
            self.set_up_wine()
        self.outside_before = {p: tree_state(p) for p in self.untouched}
        self.root_names = set(os.listdir(self.root))
        self.small_names = set(os.listdir(self.small_root)) if self.small_mount else set()

    def mount_small(self):
        self.small_root = os.path.join(self.root, "small")
        os.makedirs(self.small_root)
        command = ["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % SMALL_SIZE, "tmpfs",
                   self.small_root]
        try:
            result = subprocess.run(command, capture_output=True, text=True, timeout=30)
            mounted = result.returncode == 0
            why = (result.stderr or result.stdout).strip()
        except (OSError, subprocess.TimeoutExpired) as e:
            mounted, why = False, str(e)
        if not mounted:
            self.small_note = ("no tmpfs could be mounted (%s): the nearly full disk is "
                               "skipped" % why)
            os.rmdir(self.small_root)
            return
        self.small_mount = self.small_root
        self.small_note = ("a tmpfs holds L3 and TEMP C; full-disk scenarios set its size to "
                           "what it holds and a share of a work folder")
        self.folders.append(Place("L3", os.path.join(self.small_root, "L3"), True))
        self.temps.append(Place("C", os.path.join(self.small_root, "temp-c"), True))
        self.untouched.append(os.path.join(self.small_root, "untouched"))
        self.small_stash = os.path.join(self.small_root, "stash")
        os.makedirs(self.small_stash)

    def fill_launcher_folder(self, folder):
        with zipfile.ZipFile(folder.file("dictheo.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(4):
                name = "u-%s-%d.orvfg" % (folder.name, i)
                z.writestr(name, self.user_figure_content(folder, name))
        with open(folder.file("trad_dyn.csv"), "wb") as f:
            f.write(b"bonjour;hello\nmerci;thanks\n")
        with open(folder.file("trad_dyn.pl"), "wb") as f:
            f.write(b"% the user's translations\n" + END_OF_TRANSLATIONS)

    @staticmethod
    def user_figure_content(folder, name):
        return ("%s, the user's own figure in %s\n" % (name, folder.name)).encode()

    def fill_untouched(self, path):
        os.makedirs(os.path.join(path, "sub"))
        with zipfile.ZipFile(os.path.join(path, "dictheo.zip"), "w") as z:
            z.writestr("not-yours.orvfg", b"never the launcher's\n")
        for name, data in (("trad_dyn.pl", b"% not the launcher's\n"),
                           ("orvane42.kept.txt", b"a name like the launcher's\n"),
                           ("sub/notes.txt", b"notes\n")):
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)

    def set_up_wine(self):
        e2e_support.ARGS.windows = True
        e2e_support.ARGS.runner = self.args.runner
        e2e_support.ARGS.bin = self.args.bin
        prefix = os.environ.get("WINEPREFIX") or os.path.join(
            os.path.dirname(os.path.abspath(self.args.bin)), "wine-prefix")
        os.environ["WINEPREFIX"] = prefix
        os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        os.makedirs(prefix, exist_ok=True)
        quiet = dict(os.environ, WINEDEBUG="-all")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            quiet.pop(name, None)
        # One wineserver for the whole soak, started first, so that no
        # launcher starts one in its own process group; ended by its id.
        server = subprocess.Popen(["wineserver", "-f", "-p"], env=quiet,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        time.sleep(0.5)
        if server.poll() is None:
            self.wineserver = server  # else one already serves this prefix
        self.wine_prefix = prefix
        # Wine's own services start with the first program and keep its
        # output open: they get nothing of ours.
        quietly = dict(env=quiet, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run([self.args.runner, "wineboot", "--init"], **quietly)
        subprocess.run([self.args.runner, "cmd", "/c", "exit", "0"], **quietly)
        e2e_support.configure_wine_relay()
        self.base_env.update(WINEPREFIX=prefix, WINEDLLOVERRIDES="mscoree,mshtml=",
                             WINEDEBUG="-all,+relay")

    # --- the plan -----------------------------------------------------------

    def pick(self, places, rng, exclude=None):
        choices = [p for p in places if p is not exclude]
        weights = [1 if p.small else 3 for p in choices]
        return rng.choices(choices, weights)[0]

    def plan(self):
        rng = self.rng
        chosen = [(k, w) for k, w in KINDS if (k != "full disk" or self.small_mount)
                  and (not self.args.kinds or k in self.args.kinds)]
        if not chosen:
            sys.exit("soak: no scenario kind left to run")
        kinds, weights = zip(*chosen)
        number = 0
        while number < self.args.runs:
            kind = rng.choices(kinds, weights)[0]
            p = {"seed": rng.getrandbits(32)}
            L = self.pick(self.folders, rng)
            # Each launcher folder mostly uses a TEMP of its own, so that
            # runs of all kinds meet in W without most of them being refused.
            home = self.temps[self.folders.index(L)]
            T = home if rng.random() < 0.7 else self.pick(self.temps, rng)
            count, folders, alone = 1, {L}, False
            p["runs"] = [(L, T)]
            if kind == "double":
                count = rng.randint(2, 3 if self.windows else 4)
                p["runs"] = [(L, T)] * count
            elif kind == "two folders":
                other = self.pick(self.folders, rng, exclude=L)
                p["hold"] = rng.random() < 0.7
                others = [(other, T)] * rng.randint(1, 2)
                if p["hold"] and rng.random() < 0.5:
                    others.append((L, T))  # one of the holder's folder joins
                p["runs"] = [(L, T)] + others
                count, folders = len(p["runs"]), {L, other}
            elif kind == "two temps":
                p["runs"] = [(L, T), (L, self.pick(self.temps, rng, exclude=T))]
                count = 2
            elif kind == "kill":
                p["signal"] = rng.choice(["SIGKILL", "SIGKILL", "SIGTERM"])
                p["moment"] = rng.choice(["before", "during", "after", "lives on"])
                if rng.random() < 0.3:
                    p["runs"] = [(L, T), (L, T)]  # a companion that joins
                    count = 2
            elif kind == "app kills":
                if rng.random() < 0.6:
                    p["runs"] = [(L, T), (self.pick(self.folders, rng), T)]
                    count = 2
                    folders = {r[0] for r in p["runs"]}
            elif kind == "full disk":
                small_L = [f for f in self.folders if f.small][0]
                small_T = [t for t in self.temps if t.small][0]
                L, T = rng.choice([(small_L, small_T), (small_L, T), (L, small_T)])
                p["free"] = rng.choice(FREE_SHARES)
                count = rng.randint(1, 2)
                p["runs"] = [(L, T)] * count
                folders = {L}
            elif kind == "edit":
                count, alone = 0, True
                p["runs"] = []
            elif kind == "no archive":
                alone = True
                p["orphan"] = rng.random() < 0.4
            self.scenarios.append(Scenario(kind, number, count, sorted(folders,
                                                                       key=lambda f: f.name),
                                           alone, p))
            number += count
        self.planned_runs = number

    # --- launchers ----------------------------------------------------------

    def mark(self, run, what):
        return os.path.join(self.marks, "%s.%s" % (run.id, what))

    def has(self, run, what):
        return os.path.exists(self.mark(run, what))

    def new_run(self, number, kind, folder, temp, counted=True, sleep_ms=None, **extra):
        run = Run(number, kind, folder, temp, counted)
        run.env = {"ORVANE_STAND_IN_FIGURE": run.figure}
        for what, name in (("started", "STARTED"), ("written", "WRITTEN"), ("done", "DONE")):
            run.env["ORVANE_STAND_IN_" + name] = self.system_path(self.mark(run, what))
        if sleep_ms:
            run.env["ORVANE_STAND_IN_SLEEP_MS"] = str(int(sleep_ms))
        if temp.small:
            # Its own write may fail on the full disk and leave trad_dyn.pl
            # cut short in W: a fault of the application's, which would hide
            # a copy cut short by the launcher.
            run.env["ORVANE_STAND_IN_NO_TRANSLATIONS"] = "1"
        for name, value in extra.items():
            run.env["ORVANE_STAND_IN_" + name] = value
        with self.lock:
            self.runs[run.number] = run
        return run

    def start(self, run):
        env = dict(self.base_env)
        env["TEMP"] = run.temp.path
        if self.windows:
            env["ORVANE_E2E_SET_TEMP"] = self.system_path(run.temp.path)
            command = [self.args.runner, self.program("orvane-e2e-env"),
                       self.system_path(self.program("orvane-launcher")), run.id]
        else:
            command = [self.program("orvane-launcher"), run.id]
        env.update(run.env)
        run.err = tempfile.TemporaryFile(dir=self.logs)
        with self.lock:
            self.seq += 1
            run.start_seq = self.seq
            # Its own group: the application it starts stays in it, and is
            # found there by its id.
            run.proc = subprocess.Popen(command, cwd=run.folder.path, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=run.err, start_new_session=True)
            self.groups.add(run.proc.pid)
        run.t0, run.began = now(), self.began
        run.event("started (pid %d)" % run.proc.pid)

    def wait_for_mark(self, run, what, timeout=None):
        """True once the stand-in made the mark; False when the launcher
        ended first and its application never made it."""
        deadline = now() + (timeout or self.args.timeout)
        path = self.mark(run, what)
        ended_at = None
        while not os.path.exists(path):
            if run.proc.poll() is not None:
                # An application that outlives its launcher may still make it.
                ended_at = ended_at or now()
                if not self.application_pids(run) or now() - ended_at > 1.0 * self.scale:
                    return os.path.exists(path)
            if now() > deadline:
                return False
            time.sleep(0.002)
        return True

    def application_pids(self, run):
        return [pid for pid, name, _ in processes_of_groups({run.proc.pid})
                if name == "orvane.exe"]

    def launcher_pid(self, run):
        """The launcher's process: under Wine the one orvane-e2e-env started."""
        if not self.windows:
            return run.proc.pid
        deadline = now() + 30
        while run.proc.poll() is None and now() < deadline:
            for pid, name, _ in processes_of_groups({run.proc.pid}):
                if name == "orvane-launcher.exe":
                    return pid
            time.sleep(0.01)
        return None

    def moment(self, run):
        if not self.has(run, "started"):
            return "before the application's start mark"
        if not self.has(run, "done"):
            return "after the application's start mark, figure %s" % (
                "written" if self.has(run, "written") else "not yet written")
        return "after the application's end mark"

    def kill_launcher(self, run, name):
        pid = self.launcher_pid(run)
        if pid is None or run.proc.poll() is not None:
            run.event("%s not sent: the launcher had ended" % name)
            return
        moment = self.moment(run)
        try:
            os.kill(pid, getattr(signal, name))
        except ProcessLookupError:
            run.event("%s not sent: the launcher had ended" % name)
            return
        run.killed_by = name
        run.event("%s to the launcher, %s" % (name, moment))

    def kill_application(self, run):
        pids = self.application_pids(run)
        if not pids:
            run.event("no application to kill")
            return
        moment = "figure %s" % ("written" if self.has(run, "written") else "not yet written")
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        run.event("SIGKILL to the application (pid %s), %s" % (
            ",".join(map(str, pids)), moment))

    def finish(self, run):
        timed_out = False
        try:
            run.proc.wait(timeout=max(1.0, self.args.timeout - (now() - run.t0)))
        except subprocess.TimeoutExpired:
            timed_out = True
            pid = self.launcher_pid(run) if self.windows else None
            for target in filter(None, {pid, run.proc.pid}):
                try:
                    os.kill(target, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            run.proc.wait()
            run.event("timed out after %.0f s: SIGKILL to the launcher" % self.args.timeout)
        run.returncode = run.proc.returncode
        run.t_end = now()
        run.err.seek(0)
        run.stderr = run.err.read().decode(errors="replace")
        run.err.close()
        if timed_out:
            run.exit_label = "timed out"
        elif run.killed_by and self.windows:
            # Wine gives the runner no sign of the kill in the exit code.
            run.exit_label = "killed by %s (exit %d)" % (run.killed_by, run.returncode)
        elif run.returncode < 0:
            run.exit_label = "killed by " + signal.Signals(-run.returncode).name
        else:
            run.exit_label = str(run.returncode)
        text = self.failure_text(run.stderr)
        run.event("ended: %s%s" % (run.exit_label, (": " + " | ".join(
            line for line in text.split("\n")[1:2] if line)) if text else ""))
        with self.lock:
            self.done_runs += 1

    def failure_text(self, stderr):
        if self.windows:
            return "".join(text for _, text, _ in e2e_support.message_boxes(stderr))
        lines = stderr.split("\n")
        return "\n".join(lines[lines.index("Error") + 1:]) if "Error" in lines else ""

    # --- scenarios ----------------------------------------------------------

    def ms(self, low, high, rng):
        return rng.uniform(low, high) * self.scale

    def run_scenario(self, sc):
        rng = random.Random(sc.params["seed"])
        kind = sc.kind
        numbers = iter(range(sc.first, sc.first + sc.count))
        if kind == "edit":
            self.user_edit(sc.folders[0])
            return
        if kind == "full disk":
            L = sc.params["runs"][0][0]
            self.set_free_space(sc.params["free"] * self.work_folder_size(L))
        if kind == "no archive":
            return self.no_archive(sc, rng, next(numbers))
        if kind == "two folders" and sc.params["hold"]:
            return self.two_folders_held(sc, rng, numbers)
        if kind == "kill":
            return self.killed(sc, rng, numbers)
        if kind == "app kills":
            return self.application_kills(sc, rng, numbers)
        if kind == "kill app":
            (L, T), = sc.params["runs"]
            # Killed while it writes, it would leave trad_dyn.pl cut short.
            run = self.new_run(next(numbers), kind, L, T, sleep_ms=self.ms(20, 200, rng),
                               NO_TRANSLATIONS="1")
            self.start(run)
            if self.wait_for_mark(run, "started"):
                time.sleep(self.ms(0, 20, rng) / 1000)
                self.kill_application(run)
            self.finish(run)
            return
        # plain, double, two folders at once, two temps, full disk: all at once.
        runs = [self.new_run(next(numbers), kind, L, T, sleep_ms=self.ms(0, 30, rng))
                for L, T in sc.params["runs"]]
        for run in runs:
            self.start(run)
        for run in runs:
            self.finish(run)

    def two_folders_held(self, sc, rng, numbers):
        (L, T), *others = sc.params["runs"]
        holder = self.new_run(next(numbers), "two folders: holder", L, T)
        release = self.mark(holder, "release")
        holder.env["ORVANE_STAND_IN_WAIT_FOR"] = self.system_path(release)
        self.start(holder)
        try:
            self.wait_for_mark(holder, "started")
            runs = [self.new_run(next(numbers), "two folders: while held", oL, oT,
                                 sleep_ms=self.ms(0, 30, rng)) for oL, oT in others]
            for run in runs:
                self.start(run)
            for run in runs:
                self.finish(run)
        finally:
            open(release, "w").close()
            holder.event("released")
        self.finish(holder)

    def killed(self, sc, rng, numbers):
        name, moment = sc.params["signal"], sc.params["moment"]
        (L, T), *companions = sc.params["runs"]
        app_ms = {"before": self.ms(0, 20, rng), "during": self.ms(40, 300, rng),
                  "after": 0, "lives on": self.ms(200, 800, rng)}[moment]
        run = self.new_run(next(numbers), "kill %s %s" % (name, moment), L, T, sleep_ms=app_ms)
        extra = [self.new_run(next(numbers), "kill: companion", cL, cT,
                              sleep_ms=self.ms(0, 60, rng)) for cL, cT in companions]
        self.start(run)
        for other in extra:
            self.start(other)
        if moment == "before":
            time.sleep(self.ms(0, 40, rng) / 1000)
            self.kill_launcher(run, name)
        elif moment in ("during", "lives on"):
            if self.wait_for_mark(run, "started"):
                time.sleep(rng.uniform(0, app_ms) / 1000)
                self.kill_launcher(run, name)
        else:
            if self.wait_for_mark(run, "done"):
                time.sleep(self.ms(0, 15, rng) / 1000)
                self.kill_launcher(run, name)
        for r in [run] + extra:
            self.finish(r)

    def application_kills(self, sc, rng, numbers):
        (L, T), *others = sc.params["runs"]
        run = self.new_run(next(numbers), "app kills its launcher", L, T,
                           sleep_ms=self.ms(100, 800, rng), KILL_LAUNCHER="1")
        self.start(run)
        later = []
        if others and self.wait_for_mark(run, "written"):
            time.sleep(self.ms(0, 50, rng) / 1000)
            for oL, oT in others:
                later.append(self.new_run(next(numbers), "while an orphan runs", oL, oT,
                                          sleep_ms=self.ms(0, 30, rng)))
                self.start(later[-1])
        self.finish(run)
        for other in later:
            self.finish(other)

    def no_archive(self, sc, rng, number):
        (L, T), = sc.params["runs"]
        archive = L.file("dictheo.zip")
        stash = os.path.join(self.small_stash if L.small else self.stash,
                             "dictheo-%06d.zip" % number)
        try:
            os.rename(archive, stash)
        except FileNotFoundError:
            self.faults.append("%s had no dictheo.zip before run %06d" % (L.name, number))
            return
        self.user_actions["dictheo.zip put aside"] += 1
        try:
            extra = {"KILL_LAUNCHER": "1"} if sc.params["orphan"] else {}
            run = self.new_run(number, "no archive" + (", app kills" if extra else ""), L, T,
                               counted=False, sleep_ms=self.ms(0, 400 if extra else 30, rng),
                               **extra)
            self.start(run)
            self.finish(run)
        finally:
            self.put_back(L, stash)

    def put_back(self, L, stash):
        """Puts the user's archive back without replacing one the launcher
        made meanwhile: that one is renamed first."""
        archive = L.file("dictheo.zip")
        while True:
            try:
                os.link(stash, archive)
                break
            except FileExistsError:
                with self.lock:
                    self.made_while_away += 1
                    made = L.file("dictheo (made while away %d).zip" % self.made_while_away)
                os.rename(archive, made)
                self.user_actions["archive made while away, renamed"] += 1
                self.made_away.append("%s in %s, found at %.3f s" % (
                    os.path.basename(made), L.name, now() - self.began))
        os.remove(stash)

    @staticmethod
    def work_folder_size(L):
        """About what a work folder for L takes on a tmpfs: the payload's
        files, a page for each figure, the user's archive and its new copy."""
        try:
            with zipfile.ZipFile(L.file("dictheo.zip")) as z:
                figures = len(z.infolist())
            archive = os.path.getsize(L.file("dictheo.zip"))
        except (OSError, zipfile.BadZipFile):
            figures, archive = 0, 0
        return W_WITHOUT_DICTIONARY + figures * PAGE + 2 * archive

    def set_free_space(self, free):
        """Resizes the tmpfs to what it holds and free bytes more. What it
        holds grows meanwhile: a size below it is refused, and tried again."""
        with self.small_lock:
            for _ in range(20):
                st = os.statvfs(self.small_root)
                used = (st.f_blocks - st.f_bfree) * st.f_frsize
                size = used + (int(free) + PAGE - 1) // PAGE * PAGE + PAGE
                result = subprocess.run(["mount", "-o", "remount,size=%d" % size,
                                         self.small_root], capture_output=True)
                if result.returncode == 0:
                    self.user_actions["tmpfs resized to leave a share of a work folder"] += 1
                    return
            self.problems.append("the tmpfs could not be resized: %s"
                                 % result.stderr.decode(errors="replace").strip())

    # --- the user's edits of trad_dyn.pl -------------------------------------

    def user_edit(self, L):
        self.observe(L, "the user's look before an edit")
        path = L.file("trad_dyn.pl")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            data = END_OF_TRANSLATIONS
        with self.edit_lock:
            self.edit_count += 1
            edit = "e%05d" % self.edit_count
        line = b"% user edit " + edit.encode() + b" (the user's own line)\n"
        cut = data.rfind(END_OF_TRANSLATIONS)
        edited = data[:cut] + line + data[cut:] if cut >= 0 else data + line
        pending = path + ".user-edit"
        try:
            with open(pending, "wb") as f:
                f.write(edited)
            os.replace(pending, path)
        except OSError as e:  # a full tmpfs: the edit did not happen
            if os.path.exists(pending):
                os.remove(pending)
            self.user_actions["edit refused by a full disk (%s)" % e.strerror] += 1
            return
        with self.lock:
            self.seq += 1
            seq = self.seq
        with self.edit_lock:
            self.edits[L.name].append((edit, seq))
            self.edit_places[edit] = (L.name, now() - self.began)
        self.user_actions["trad_dyn.pl edited"] += 1

    def writer_seq(self, data):
        found = WRITER.search(data)
        if not found:
            return 0, "the user's own file"
        number = int(found.group(1)[1:])
        run = self.runs.get(number)
        if run is None or run.start_seq is None:
            return 0, "a copy of unknown run %s" % found.group(1).decode()
        return run.start_seq, "the copy of %s" % run.id

    def observe(self, L, source):
        with self.edit_lock:
            edits = list(self.edits[L.name])
        path = L.file("trad_dyn.pl")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            data = None
        except OSError:
            return
        if data is None:
            for edit, edit_seq in edits:
                if edit_seq > self.last_writer[L.name]:
                    self.edit_violations.setdefault(edit, "%s: trad_dyn.pl of %s was gone"
                                                    % (source, L.name))
            return
        at = now() - self.began
        if not data.endswith(END_OF_TRANSLATIONS):
            # Whose copy it is cannot be told: it counts as cut short, and the
            # next whole version is judged.
            self.cut_short.append((L, at, "%s at %.3f s: trad_dyn.pl of %s cut short: %r"
                                   % (source, at, L.name, data[-60:])))
            return
        seq, writer = self.writer_seq(data)
        self.last_writer[L.name] = max(self.last_writer[L.name], seq)
        present = {m.decode() for m in USER_EDIT.findall(data)}
        for edit, edit_seq in edits:
            if edit_seq > seq and edit not in present:
                self.edit_violations.setdefault(
                    edit, "%s at %.3f s: trad_dyn.pl of %s was %s, a session that started "
                    "before the edit" % (source, at, L.name, writer))

    def watch(self):
        while not self.stop_watching.is_set():
            for L in self.folders:
                try:
                    st = os.stat(L.file("trad_dyn.pl"))
                    key = (st.st_ino, st.st_mtime_ns, st.st_size, st.st_ctime_ns)
                except OSError:
                    key = None
                with self.edit_lock:
                    known = len(self.edits[L.name])
                if self.last_seen.get(L.name) != (key, known):
                    self.last_seen[L.name] = (key, known)
                    self.observe(L, "the watcher")
            time.sleep(0.005)

    # --- running --------------------------------------------------------------

    def worker(self):
        while True:
            with self.lock:
                if self.next_scenario >= len(self.scenarios) or self.failed_worker:
                    return
                sc = self.scenarios[self.next_scenario]
                self.next_scenario += 1
            gates = [self.gates[f.name] for f in sc.folders]
            for gate in gates:
                gate.take(sc.alone)
            try:
                self.run_scenario(sc)
            except Exception as e:  # a fault of the soak itself: stop, say so
                with self.lock:
                    self.failed_worker = "%s in scenario %s: %r" % (type(e).__name__, sc.kind, e)
                raise
            finally:
                for gate in reversed(gates):
                    gate.give(sc.alone)

    def progress(self):
        step = max(1, self.planned_runs // 10)
        shown = 0
        while not self.stop_progress.wait(1.0):
            if self.done_runs >= shown + step:
                shown = self.done_runs - self.done_runs % step
                print("soak: %d of %d runs, %.0f s" % (self.done_runs, self.planned_runs,
                                                       now() - self.began), file=sys.stderr)

    def run(self):
        self.began = now()
        self.began_wall = time.time()
        self.failed_worker = None
        self.gates = {f.name: Gate() for f in self.folders}
        watcher = threading.Thread(target=self.watch, daemon=True)
        watcher.start()
        self.stop_progress = threading.Event()
        threading.Thread(target=self.progress, daemon=True).start()
        workers = [threading.Thread(target=self.worker, daemon=True)
                   for _ in range(self.args.jobs)]
        for w in workers:
            w.start()
        try:
            for w in workers:
                w.join()
        except KeyboardInterrupt:
            with self.lock:
                self.failed_worker = "interrupted"  # no worker starts another scenario
            raise
        self.stop_progress.set()
        if self.failed_worker:
            raise RuntimeError("the soak itself failed: " + self.failed_worker)
        self.end_stand_ins()
        if self.small_mount:
            self.set_free_space(SMALL_SIZE)  # room for every pending return
        number = self.planned_runs
        for T in self.temps:
            for L in self.folders:
                run = self.new_run(number, "final", L, T)
                number += 1
                self.start(run)
                self.finish(run)
        self.end_stand_ins()
        self.stop_watching.set()
        watcher.join()
        for L in self.folders:
            self.observe(L, "the end")
        self.elapsed = now() - self.began

    def end_stand_ins(self):
        """Waits for the applications that outlived their launchers, within
        a bound, and ends those still running by their ids."""
        deadline = now() + 5 + 2 * self.scale
        while now() < deadline:
            left = [p for p in processes_of_groups(self.groups) if p[1] == "orvane.exe"]
            if not left:
                return
            time.sleep(0.05)
        by_group = {run.proc.pid: run for run in self.runs.values() if run.proc is not None}
        for pid, _, group in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                continue
            run = by_group[group]
            run.event("its application (pid %d) still ran at the end: SIGKILL" % pid)
            self.problems.append("the application of %s (%s, pid %d) still ran at the end: "
                                 "ended by SIGKILL" % (run.id, run.kind, pid))

    # --- accounting -----------------------------------------------------------

    def account(self):
        found, still_in_w = self.collect_figures()
        self.classify_figures(found, still_in_w)
        self.judge_edits()
        self.compare_outside()

    def collect_figures(self):
        """Every figure in the places where a saved one may be found:
        {name: [(category, owner, path, content)]}, and {name: [W or removal
        leftover holding it]}."""
        found = collections.defaultdict(list)
        named = set()
        for run in self.runs.values():
            named.update(KEPT_PACKAGE.findall(run.stderr))

        def add(path, entries, category, owner):
            for name, data in entries.items():
                found[name].append((category, owner, path, data))

        def add_archive(path, category, owner):
            entries, trouble = zip_entries(path)
            if trouble:
                self.faults.append("%s: %s" % (path, trouble))
            add(path, entries, category, owner)

        self.l_extra = {}
        for L in self.folders:
            if os.path.exists(L.file("dictheo.zip")):
                add_archive(L.file("dictheo.zip"), "L archive", L.name)
            else:
                self.faults.append("%s has no dictheo.zip at the end" % L.name)
            for path in glob.glob(L.file("dictheo (made while away *).zip")):
                add_archive(path, "L archive", L.name)
            for path in glob.glob(L.file("dictheo (kept *).zip")):
                add_archive(path, "L kept copy", L.name)
            names = os.listdir(L.path)
            self.l_extra[L.name] = sorted(
                n for n in names if n not in ("dictheo.zip", "trad_dyn.pl", "trad_dyn.csv")
                and not re.fullmatch(r"(dictheo|trad_dyn) \((kept|made while away) .*\)"
                                     r"\.(zip|pl)", n))
        self.h_odd = {}
        self.kept_packages = []
        still_in_w = collections.defaultdict(list)
        for T in self.temps:
            home = T.home()
            if not os.path.isdir(home):
                continue
            names = os.listdir(home)
            # The lock is one file on POSIX, one a slot on Windows.
            self.h_odd[T.name] = sorted(n for n in names if n != "orvane42"
                                        and not n.startswith("orvane42.lock")
                                        and not n.startswith("orvane42.kept.")
                                        and not n.startswith("orvane42.removing"))
            for name in names:
                path = os.path.join(home, name)
                if KEPT_PACKAGE.fullmatch(name):
                    category = "H kept and named" if name in named else "kept not found"
                    made = os.stat(path).st_mtime - self.began_wall
                    self.kept_packages.append((T, name, category, made))
                    if os.path.isfile(os.path.join(path, "dictheo.zip")):
                        add_archive(os.path.join(path, "dictheo.zip"), category, "H " + T.name)
                    add(path, self.loose_figures(path), category, "H " + T.name)
                elif name == "orvane42" or name.startswith("orvane42.removing"):
                    for figure in self.loose_figures(path):
                        still_in_w[figure].append(path)
        return found, still_in_w

    def classify_figures(self, found, still_in_w):
        """Where each saved figure ended, the first of the categories that
        holds it by name and with its content."""
        self.outcomes = collections.Counter()
        self.user_figures = collections.Counter()
        self.losses = []
        self.elsewhere = []
        self.figures_saved = 0
        for figure, owner, content, run in self.saved_figures():
            places = [p for p in found.get(figure, []) if p[3] == content]
            other_content = [p[2] for p in found.get(figure, []) if p[3] != content]
            own = [p for p in places if p[1] == owner or p[1].startswith("H ")]
            others = sorted({p[1] for p in places if p not in own})
            held = {p[0] for p in own}
            outcome = next((c for c in ("L archive", "L kept copy", "H kept and named")
                            if c in held), None)
            if outcome is None:
                outcome = ("wrong folder" if others else
                           "kept not found" if "kept not found" in held else "lost")
            elif others:
                self.elsewhere.append((figure, owner, others, run))
            if run is None:
                self.user_figures[outcome] += 1
            else:
                self.outcomes[outcome] += 1
                self.figures_saved += 1
            if outcome in ("lost", "wrong folder", "kept not found"):
                notes = []
                if figure in still_in_w:
                    notes.append("still in " + ", ".join(still_in_w[figure]))
                if other_content:
                    notes.append("with other content in " + ", ".join(other_content))
                if others:
                    notes.append("found in " + ", ".join(others))
                kept = [p[2] for p in own if p[0] == "kept not found"]
                if kept:
                    notes.append("in a kept package no run named: " + ", ".join(kept))
                self.losses.append((outcome, figure, owner, run, notes))

    def judge_edits(self):
        """An edit replaced by an older session's copy is lost unless its
        line is still somewhere the user can find it."""
        self.edits_lost, self.edits_kept = [], []
        for edit, what in sorted(self.edit_violations.items()):
            L = [f for f in self.folders if f.name == self.edit_places[edit][0]][0]
            line = b"% user edit " + edit.encode() + b" "
            holders = [p for p in self.translation_places(L) if line in self.read(p)]
            (self.edits_kept if holders else self.edits_lost).append((edit, what, holders))

    def compare_outside(self):
        self.outside_changes = []
        for place, before in self.outside_before.items():
            after = tree_state(place)
            for name in sorted(set(before) | set(after)):
                if before.get(name) != after.get(name):
                    self.outside_changes.append(os.path.join(place, name))
        for name in sorted(set(os.listdir(self.root)) ^ self.root_names):
            self.outside_changes.append(os.path.join(self.root, name))
        if self.small_mount:
            for name in sorted(set(os.listdir(self.small_root)) ^ self.small_names):
                self.outside_changes.append(os.path.join(self.small_root, name))

    @staticmethod
    def read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def translation_places(self, L):
        places = [L.file("trad_dyn.pl")] + glob.glob(L.file("trad_dyn (kept *).pl"))
        for T in self.temps:
            for package in glob.glob(os.path.join(T.home(), "orvane42.kept.*")):
                for folder, _, files in os.walk(package):
                    places += [os.path.join(folder, f) for f in files if f.endswith(".pl")]
        return places

    @staticmethod
    def loose_figures(package):
        entries = {}
        folder = os.path.join(package, "dictheo")
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        entries[name] = f.read()
        return entries

    def saved_figures(self):
        """(figure, its L's name, its content, its run or None for the user's own)."""
        for L in self.folders:
            for i in range(4):
                name = "u-%s-%d.orvfg" % (L.name, i)
                yield name, L.name, self.user_figure_content(L, name), None
        for run in sorted(self.runs.values(), key=lambda r: r.number):
            if run.counted and run.proc is not None and self.has(run, "written"):
                yield run.figure, run.folder.name, FIGURE_CONTENT, run

    # --- report ---------------------------------------------------------------

    def report(self):
        out = []
        say = out.append
        runs = [r for r in self.runs.values() if r.proc is not None]
        say("soak: seed %d, %d runs (%s), %d jobs, %.1f s (%.1f ms a run)" % (
            self.args.seed, len(runs), "Windows launcher under Wine" if self.windows else
            "native launcher", self.args.jobs, self.elapsed, 1000 * self.elapsed / max(1,
                                                                                  len(runs))))
        say("disk: " + self.small_note)
        by_kind = collections.defaultdict(collections.Counter)
        for run in runs:
            by_kind[run.kind][run.exit_label] += 1
        say("")
        say("runs by kind, and their exits:")
        for kind in sorted(by_kind):
            exits = by_kind[kind]
            say("  %-34s %6d   %s" % (kind, sum(exits.values()), ", ".join(
                "%s: %d" % e for e in sorted(exits.items()))))
        total = collections.Counter()
        for exits in by_kind.values():
            total.update(exits)
        say("  %-34s %6d   %s" % ("all", len(runs), ", ".join("%s: %d" % e
                                                               for e in sorted(total.items()))))
        say("scenarios: %s" % ", ".join("%s: %d" % e for e in sorted(
            collections.Counter(s.kind for s in self.scenarios).items())))
        say("the user's actions: %s" % (", ".join("%s: %d" % e for e in sorted(
            self.user_actions.items())) or "none"))
        say("")
        say("figures saved by applications: %d (runs without dictheo.zip in L not counted: %d)"
            % (self.figures_saved, sum(1 for r in runs if not r.counted)))
        for category in ("L archive", "L kept copy", "H kept and named", "lost", "wrong folder",
                         "kept not found"):
            say("  %-18s %6d" % (category, self.outcomes[category]))
        say("the user's own figures at the start: %s" % ", ".join(
            "%s: %d" % e for e in sorted(self.user_figures.items())))
        named = collections.Counter(c for _, _, c, _ in self.kept_packages)
        say("kept packages in H: %d (%s)" % (len(self.kept_packages), ", ".join(
            "%s: %d" % e for e in sorted(named.items())) or "none"))
        if self.made_away:
            say("archives the launcher made in L while the user's dictheo.zip was put aside "
                "(not a loss; counted as L's archive): %s" % "; ".join(self.made_away))
        after_zero = sum(1 for _, _, _, run, _ in self.losses if run and run.exit_label == "0")
        if after_zero:
            say("figures not found whose run ended 0 (\"every result went back\"): %d"
                % after_zero)
        say("trad_dyn.pl edits: %d made, %d replaced by an older session's copy (%d of them "
            "kept), %d lost; versions seen cut short: %d" % (
                self.edit_count, len(self.edit_violations), len(self.edits_kept),
                len(self.edits_lost), len(self.cut_short)))
        failing = (sum(1 for loss in self.losses) + len(self.elsewhere) + len(self.edits_lost)
                   + len(self.outside_changes) + len(self.cut_short) + len(self.faults))
        if self.elsewhere:
            say("")
            say("figures that also reached another launcher folder: %d" % len(self.elsewhere))
            for figure, owner, others, run in self.elsewhere:
                say("  %s of %s also in %s" % (figure, owner, ", ".join(others)))
                if run:
                    say("\n".join("    " + line for line in run.describe()))
        if self.losses:
            say("")
            say("every figure not found:")
            for outcome, figure, owner, run, notes in self.losses:
                say("  %s: %s of %s%s" % (outcome, figure, owner,
                                          (" (" + "; ".join(notes) + ")") if notes else ""))
                if run:
                    say("\n".join("    " + line for line in run.describe()))
                    text = self.failure_text(run.stderr).strip()
                    if text:
                        say("    failure text: " + text.split("\n")[1][:400]
                            if len(text.split("\n")) > 1 else "    failure text: " + text[:400])
                    say("    runs on TEMP %s just before and after it:" % run.temp.name)
                    for near in self.nearby_runs(run, 3):
                        say("      " + near.describe()[0])
                else:
                    say("    the user's own figure, in %s's dictheo.zip at the start" % owner)
        unnamed = [k for k in self.kept_packages if k[2] == "kept not found"]
        if unnamed:
            say("")
            say("kept packages no run named, with the runs on their TEMP at the time they "
                "were made:")
            for T, name, _, made in unnamed:
                say("  %s in TEMP %s, made at about %.3f s" % (name, T.name, made))
                for run in sorted(self.runs.values(), key=lambda r: r.start_seq or 0):
                    if (run.temp is T and run.t0 is not None and run.t_end is not None
                            and run.t0 - self.began - 0.05 <= made
                            <= run.t_end - self.began + 0.05):
                        say("\n".join("    " + line for line in run.describe()))
        if self.edits_lost or self.edits_kept:
            say("")
            say("trad_dyn.pl edits replaced by an older session's copy:")
            for edit, what, holders in self.edits_lost + self.edits_kept:
                state = ("kept in " + ", ".join(holders)) if holders else "LOST"
                say("  %s of %s, made at %.3f s: %s; %s" % ((edit,) + self.edit_places[edit]
                                                             + (what, state)))
                run_id = re.search(r"the copy of (s\d{6})", what)
                if run_id:
                    writer = self.runs[int(run_id.group(1)[1:])]
                    say("\n".join("    " + line for line in writer.describe()))
        if self.cut_short:
            say("")
            say("trad_dyn.pl versions seen cut short, with the runs whose launcher or "
                "application ran then:")
            for L, at, text in self.cut_short:
                say("  " + text)
                for run in sorted(self.runs.values(), key=lambda r: r.start_seq or 0):
                    if self.under_way(run, at):
                        say("\n".join("    " + line for line in run.describe()))
        for title, items in (("changed outside W, the launcher folders and H",
                              self.outside_changes),
                             ("damaged archives", self.faults),
                             ("other findings", self.problems)):
            if items:
                say("")
                say("%s:" % title)
                say("\n".join("  " + i for i in items))
        extras = {k: v for k, v in self.l_extra.items() if v}
        odd = {k: v for k, v in self.h_odd.items() if v}
        if extras or odd:
            say("")
            say("left in the launcher folders: %s; odd entries in H: %s" % (extras or "nothing",
                                                                             odd or "nothing"))
        say("")
        say("soak: %s (%.1f s)" % ("FAILED: %d findings" % failing if failing else
                                   "every figure and edit accounted for", self.elapsed))
        print("\n".join(out))
        return 1 if failing else 0

    def mark_time(self, run, what):
        try:
            return os.stat(self.mark(run, what)).st_mtime - self.began_wall
        except OSError:
            return None

    def under_way(self, run, at):
        """True when the run's launcher or its application ran at that time."""
        if run.t0 is None or run.t_end is None:
            return False
        if run.t0 - self.began <= at <= run.t_end - self.began + 0.05:
            return True
        started, done = self.mark_time(run, "started"), self.mark_time(run, "done")
        # An application killed, or ended by a signal, made no end mark: it
        # ended by its launcher's end at the latest.
        end = done if done is not None else run.t_end - self.began
        return started is not None and started <= at <= end

    def nearby_runs(self, run, count):
        same = sorted((r for r in self.runs.values() if r.temp is run.temp and r.start_seq),
                      key=lambda r: r.start_seq)
        at = same.index(run)
        return same[max(0, at - count):at] + same[at + 1:at + 1 + count]

    # --- clean-up -------------------------------------------------------------

    def processes_of_prefix(self):
        wanted = ("WINEPREFIX=" + self.wine_prefix).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == self.wineserver.pid:
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if wanted in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    @staticmethod
    def end_by_id(pids):
        """Kills each process by its id and waits, within a bound, until it
        is gone (its folders are then free to unmount)."""
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        deadline = now() + 10
        while now() < deadline:
            alive = []
            for pid in pids:
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        stat = f.read()
                    if stat[stat.rindex(")") + 2] != "Z":
                        alive.append(pid)
                except OSError:
                    pass
            if not alive:
                return
            time.sleep(0.05)

    def clean_up(self, keep):
        if self.root is None:
            return
        self.end_by_id([pid for pid, _, _ in processes_of_groups(self.groups)])
        if self.wineserver is not None:
            # The prefix's processes (Wine's services, a desktop) came with
            # the soak's server: they go by their ids, then the server.
            self.end_by_id(self.processes_of_prefix())
            self.wineserver.terminate()
            try:
                self.wineserver.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.wineserver.kill()
                self.wineserver.wait()
        if keep:
            with open(os.path.join(self.root, "runs.log"), "w") as log:
                for run in sorted(self.runs.values(), key=lambda r: r.start_seq or 0):
                    log.write("\n".join(run.describe()) + "\n")
                    if run.stderr:
                        log.write("".join("    | " + line + "\n"
                                          for line in run.stderr.rstrip("\n").split("\n")))
        if self.small_mount:
            if keep:
                shutil.copytree(self.small_root, self.small_root + "-copy", symlinks=True)
            for _ in range(50):
                if subprocess.run(["umount", self.small_root], capture_output=True).returncode == 0:
                    break
                time.sleep(0.2)
            else:
                print("soak: could not unmount %s" % self.small_root, file=sys.stderr)
                keep = True
        if keep:
            print("soak: its folders are kept in %s, every run in runs.log there" % self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, help="launcher runs (default 10000, 500 with "
                        "--windows), besides the final runs")
    parser.add_argument("--seed", type=int, help="seed of the mix (default: a new one)")
    parser.add_argument("--jobs", type=int, help="scenarios at once (default 3, 2 with "
                        "--windows)")
    parser.add_argument("--windows", action="store_true",
                        help="the Windows launcher and stand-in under Wine")
    parser.add_argument("--bin", help="folder of the built programs (default build/bin, "
                        "build-win/bin with --windows)")
    parser.add_argument("--runner", default="/usr/lib/wine/wine", help="the Wine loader")
    parser.add_argument("--timeout", type=float, help="seconds a launcher may take (default "
                        "150, 400 with --windows)")
    parser.add_argument("--work", help="where the soak's scratch folder goes (default: TMPDIR)")
    parser.add_argument("--kinds", type=lambda text: text.split(","),
                        help="only these scenario kinds, comma-separated (default: all): "
                        + ", ".join(k for k, _ in KINDS))
    parser.add_argument("--keep", action="store_true",
                        help="keep the scratch folder (kept anyway when something is found)")
    args = parser.parse_args()
    unknown = set(args.kinds or []) - {k for k, _ in KINDS}
    if unknown:
        parser.error("unknown scenario kinds: " + ", ".join(sorted(unknown)))
    if args.runs is None:
        args.runs = 500 if args.windows else 10000
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    if args.jobs is None:
        args.jobs = 2 if args.windows else 3
    if args.bin is None:
        args.bin = os.path.join(SOURCE, "build-win" if args.windows else "build", "bin")
    args.bin = os.path.abspath(args.bin)
    if args.timeout is None:
        args.timeout = 400.0 if args.windows else 150.0
    print("soak: seed %d (repeat the mix with --seed %d)" % (args.seed, args.seed),
          file=sys.stderr)
    soak = Soak(args)
    status = 1
    try:
        soak.set_up()
        print("soak: %s" % soak.small_note, file=sys.stderr)
        soak.plan()
        soak.run()
        soak.account()
        status = soak.report()
    finally:
        soak.clean_up(args.keep or status != 0)
    return status


if __name__ == "__main__":
    sys.exit(main())
