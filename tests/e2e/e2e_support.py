#!/usr/bin/env python3
"""What the end-to-end tests of the launcher share.

Each test runs a real launcher with TEMP pointing at a scratch temporary
folder and the current folder at a scratch launcher folder. The stand-in
inner application records what it received and what it saw in the work
folder into a file outside the work folder, for the test to read.

Under Wine (--windows --runner WINE) each launcher is started through
orvane-e2e-env, which sets TEMP inside the Windows process (Wine sets it
itself), and the failure text is read from Wine's relay trace of the
MessageBoxW calls, since without a display no box is shown.
"""
import argparse
import ast
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

# Filled in place by main(), so that importers share it.
ARGS = argparse.Namespace(bin=None, windows=False, runner="", timeout=120)

TOP_LEVEL = {
    "dictheo.zip", "orvane.exe", "brindle.dll", "lclstrconsts.es.po", "lclstrconsts.fr.po",
    "lclstrconsts.it.po", "libgcc_s_sjlj-1.dll", "libgmp-10.dll", "libswipl.dll",
    "libwinpthread-1.dll", "memfile.dll", "porter_stem.dll", "primaire.inh", "process.dll",
    "readutil.dll", "socket.dll", "startup.yss", "time.dll", "zlib1.dll", "zlib4pl.dll",
}
DEFAULT_FIGURES = {"15.orvfg", "10000.orvfg", "14A.orvfg", "3118a.orvfg"}
FAILURE_HEAD = re.compile(r"^An unhandled exception occurred at \$[0-9A-F]{8,16} :$")
FRAME_LINE = re.compile(r"^  \$[0-9A-F]{8,16}$")
# Wine's relay trace of one call: the text and the caption as debug strings;
# "..." after the text's closing quote means the trace cut it short.
MESSAGE_BOX_CALL = re.compile(r'Call user32\.MessageBoxW\([0-9a-f]+,[0-9a-f]+ '
                              r'(L"(?:[^"\\]|\\.)*")(\.\.\.)?,[0-9a-f]+ (L"(?:[^"\\]|\\.)*"),')


def program(name):
    return os.path.join(ARGS.bin, name + (".exe" if ARGS.windows else ""))


def system_path(path):
    """The path as the launcher's system spells it (Wine maps Z: to /)."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if ARGS.windows else path


WINE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


def wine_debug_string(text):
    """Decodes a Wine debug string: L"..." with \\n, \\r, \\t, \\", \\\\ and
    \\XXXX (four hex digits) for any other character."""
    return re.sub(r'\\(?:([0-9a-f]{4})|(.))',
                  lambda m: chr(int(m.group(1), 16)) if m.group(1) else WINE_ESCAPES[m.group(2)],
                  text[2:-1])


def message_boxes(stderr):
    """(caption, text, complete) of each MessageBoxW call in a relay trace."""
    return [(wine_debug_string(m.group(3)), wine_debug_string(m.group(1)), not m.group(2))
            for m in MESSAGE_BOX_CALL.finditer(stderr)]


RELAY_LINE = re.compile(r"^[0-9a-f]{4}:")


def box_text_copies(stderr):
    """The failure text a Windows launcher copies to its standard error
    before each box ("Error", then the text), whole where Wine's relay trace
    cuts long strings short; empty when there is none."""
    chunks, current = [], None
    for line in stderr.split("\n"):
        if RELAY_LINE.match(line):
            if current is not None:
                chunks.append("\n".join(current))
                current = None
            continue
        if line == "Error" and current is None:
            current = []
        elif current is not None:
            current.append(line)
    if current is not None:
        chunks.append("\n".join(current))
    return "".join(chunks)


def configure_wine_relay():
    """Limits Wine's relay trace to MessageBoxW, so tracing costs nothing else."""
    subprocess.run([ARGS.runner, "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v",
                    "RelayInclude", "/d", "user32.MessageBoxW", "/f"],
                   env=dict(os.environ, WINEDEBUG="-all"), check=True, capture_output=True)


class Record:
    """What the stand-in wrote: arguments, command line, work folder entries."""

    def __init__(self, path):
        self.args = []
        self.entries = set()
        self.fields = {}
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        csv_at = text.find("\ncsv=")
        self.csv = text[csv_at + 5:-1] if csv_at >= 0 else None
        for line in text[:csv_at if csv_at >= 0 else len(text)].split("\n"):
            key, _, value = line.partition("=")
            if key.startswith("arg") and key[3:].isdigit():
                self.args.append(value)
            elif key == "entry":
                self.entries.add(value)
            elif key:
                self.fields[key] = value
        self.argc = int(self.fields.get("argc", "-1"))


def process_group_alive(group):
    """True while a process of the group runs; one that has ended and waits
    to be reaped (a zombie, whose files are closed) does not count."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        state, _, process_group = stat[stat.rindex(")") + 2:].split()[:3]
        if state != "Z" and int(process_group) == group:
            return True
    return False


def wait_for(path, what):
    """Waits until the file exists (a mark a program makes), ARGS.timeout at
    the most."""
    deadline = time.monotonic() + ARGS.timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.005)


def wait_for_process_group_end(group, timeout=120):
    deadline = time.monotonic() + timeout
    while process_group_alive(group):
        if time.monotonic() > deadline:
            raise AssertionError("processes of group %d still run after %d s" % (group, timeout))
        time.sleep(0.01)


class StartedLauncher:
    """A launcher started and not yet waited for. Its output goes to files, not
    pipes: a process it leaves behind (the application's, or under Wine the
    desktop process that its first message box starts) may keep inherited
    output open long after the launcher itself has ended, and a reader of a
    pipe would wait for that process instead."""

    def __init__(self, command, cwd, env):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        # A group of its own: the application it starts (under Wine too, a
        # process of this machine) stays in it, and can be waited for.
        self.process = subprocess.Popen(command, cwd=cwd, env=env, stdout=self.out,
                                        stderr=self.err, start_new_session=True)
        # An application that kills its launcher and then ends by itself:
        # finish waits for it too, since it holds the work folder until then.
        env = env or {}
        self.leaves_application = (env.get("ORVANE_STAND_IN_KILL_LAUNCHER") == "1" and
                                   "ORVANE_STAND_IN_WAIT_FOR" not in env)

    def wait_for_group_end(self, timeout=120):
        """Waits until no process of the launcher's group runs any more: the
        launcher, and the application it started, which holds the work
        folder while it lives."""
        wait_for_process_group_end(self.process.pid, timeout)

    def poll(self):
        return self.process.poll()

    def finish(self, timeout):
        """Waits for the launcher's end: (exit code, standard output,
        standard error), the output as bytes."""
        try:
            self.process.wait(timeout=timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        if self.leaves_application:
            self.wait_for_group_end(timeout)
        outputs = []
        for f in (self.out, self.err):
            f.seek(0)
            outputs.append(f.read())
            f.close()
        return self.process.returncode, outputs[0], outputs[1]


class LauncherCase(unittest.TestCase):
    launcher = "orvane-launcher"

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="orvane-e2e-")
        self.record_path = os.path.join(self.scratch, "record.txt")
        self.place_folders(self.scratch)

    def place_folders(self, parent):
        """The launcher folder (home) and the temporary folder (temp) in parent."""
        self.temp = os.path.join(parent, "temp")
        self.home = os.path.join(parent, "home")
        os.makedirs(self.temp, exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        # The user's own temporary folder: closed to others, whatever the umask.
        os.chmod(self.temp, 0o700)
        self.work = os.path.join(self.temp, "orvane42")

    def tearDown(self):
        for root, dirs, _ in os.walk(self.scratch):
            for d in dirs:
                try:
                    os.chmod(os.path.join(root, d), 0o700)
                except OSError:
                    pass
        shutil.rmtree(self.scratch, ignore_errors=True)

    def launcher_environment(self, extra=None):
        environment = dict(os.environ)
        for name in ("TEMP", "TMP", "TMPDIR"):
            environment.pop(name, None)
        environment["TEMP"] = self.temp
        if ARGS.windows:
            environment["ORVANE_E2E_SET_TEMP"] = system_path(self.temp)
            environment["WINEDEBUG"] = "-all,+relay"
        environment["ORVANE_STAND_IN_RECORD"] = system_path(self.record_path)
        environment.update(extra or {})
        return environment

    def launcher_command(self, launcher, args):
        """launcher: the name of a built launcher, or the path of one."""
        path = launcher if os.path.isabs(launcher) else program(launcher)
        if ARGS.windows:
            return [ARGS.runner, program("orvane-e2e-env"), system_path(path)] + args
        return [path] + args

    def start_launcher(self, *args, launcher=None, env=None, cwd=None):
        """A launcher started and not waited for (a StartedLauncher)."""
        return StartedLauncher(self.launcher_command(launcher or self.launcher, list(args)),
                               cwd or self.home, self.launcher_environment(env))

    def failure_text_of(self, stderr):
        """The failure text in a launcher's standard error (POSIX) or in Wine's
        relay trace of its message boxes; empty when there is none."""
        if ARGS.windows:
            copied = box_text_copies(stderr)
            return copied or "".join(text for _, text, _ in message_boxes(stderr))
        lines = stderr.split("\n")
        return "\n".join(lines[lines.index("Error") + 1:]) if "Error" in lines else ""

    def run_launcher(self, *args, launcher=None, env=None):
        code, out, err = self.start_launcher(*args, launcher=launcher, env=env).finish(ARGS.timeout)
        self.stdout = out.decode(errors="replace")
        self.stderr_bytes = err
        self.stderr = err.decode(errors="replace")
        return code

    def failure_boxes(self):
        """The failure text as shown, and whether it is complete. The POSIX
        box writes its caption and the text to standard error."""
        if not ARGS.windows:
            lines = self.stderr.split("\n")
            self.assertIn("Error", lines, self.stderr)
            return "\n".join(lines[lines.index("Error") + 1:]), True
        boxes = message_boxes(self.stderr)
        self.assertNotEqual(boxes, [], self.stderr)
        for caption, _, _ in boxes:
            self.assertEqual(caption, "Error")
        copied = box_text_copies(self.stderr)
        if copied:
            return copied, True
        return "".join(text for _, text, _ in boxes), all(complete for _, _, complete in boxes)

    def assert_no_failure_text(self):
        if ARGS.windows:
            self.assertEqual(message_boxes(self.stderr), [])
        else:
            self.assertEqual(self.stderr, "")

    def record(self):
        self.assertTrue(os.path.exists(self.record_path), "the inner application did not run\n"
                        + self.stderr)
        return Record(self.record_path)

    def make_archive(self, path, files):
        """A user archive written by the project's own zip tool."""
        source = os.path.join(self.scratch, "src-" + os.path.basename(path))
        os.makedirs(source, exist_ok=True)
        paths = []
        for name, data in files.items():
            p = os.path.join(source, name)
            with open(p, "wb") as f:
                f.write(data)
            paths.append(p)
        runner = [ARGS.runner] if ARGS.windows else []
        subprocess.run(runner + [program("orvane-zip"), "create", system_path(path)]
                       + [system_path(p) for p in paths], check=True, capture_output=True,
                       env=dict(os.environ, WINEDEBUG="-all"))

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def names_in(self, archive):
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            return [i.filename for i in z.infolist()]

    def assert_failure_text(self, class_name, message_part):
        text, complete = self.failure_boxes()
        lines = text.split("\n")
        self.assertGreaterEqual(len(lines), 2, text)
        self.assertRegex(lines[0], FAILURE_HEAD)
        self.assertTrue(lines[1].startswith(class_name + " : "), text)
        self.assertIn(message_part, lines[1])
        if not complete:
            return  # Wine's trace cut the text short: not every frame is there
        frames = lines[2:]
        count = 0
        while count < len(frames) and FRAME_LINE.match(frames[count]):
            count += 1
        self.assertGreaterEqual(count, 1, text)
        self.assertEqual(frames[count], "", "the failure text ends with an empty line")


def raw_archive(entries, comment=b""):
    """A zip archive built byte by byte: (name, data, declared_size, method)."""
    import struct
    import zlib
    body, central, offset = [], [], 0
    for name, data, declared, method in entries:
        raw = name.encode()
        if method == 8:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            payload = c.compress(data) + c.flush()
        else:
            payload = data
        crc = zlib.crc32(data)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc,
                            len(payload), declared, len(raw), 0)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21,
                                   crc, len(payload), declared, len(raw), 0, 0, 0, 0, 0x20,
                                   offset) + raw)
        body.append(local + raw + payload)
        offset += len(body[-1])
    directory = b"".join(central)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory),
                      offset, len(comment))
    return b"".join(body) + directory + end + comment


def main(argv=None, extra_options=()):
    """Parses the common options, and the caller's (name, type, default,
    help), into ARGS and runs the caller's tests."""
    parser = argparse.ArgumentParser()
    for name, kind, default, text in extra_options:
        parser.add_argument(name, type=kind, default=default, help=text)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--windows", action="store_true",
                        help="the programs are Windows programs, run by --runner (Wine)")
    parser.add_argument("--runner", default="", help="the Wine loader")
    parser.add_argument("--timeout", type=float, default=120, help="seconds per launcher run")
    parsed, rest = parser.parse_known_args(argv)
    vars(ARGS).update(vars(parsed))
    ARGS.bin = os.path.abspath(ARGS.bin)
    if ARGS.windows:
        configure_wine_relay()
    run_tests(rest)


# The exit status that tells ctest a test was skipped (SKIP_RETURN_CODE).
SKIPPED = 77


def run_tests(argv, module="__main__"):
    """Runs the tests named in argv (all when none) and exits: 0 when they
    passed, SKIPPED when every one of them was skipped, 1 otherwise. Each
    skip, a subtest's included, is named on standard error, so that none
    passes for a test that ran."""
    program = unittest.main(module=module, argv=[sys.argv[0]] + argv, verbosity=2, exit=False)
    result = program.result
    for test, reason in result.skipped:
        print("skipped: %s: %s" % (test, reason), file=sys.stderr)
    if not result.wasSuccessful():
        sys.exit(1)
    whole_tests_skipped = [test for test, _ in result.skipped
                           if not isinstance(test, unittest.case._SubTest)]
    everything_skipped = result.testsRun > 0 and len(whole_tests_skipped) == result.testsRun
    sys.exit(SKIPPED if everything_skipped else 0)


def launcher_pending_name(target_name, random_digits="0123abcd"):
    """The name a launcher gives its pending copy of target_name: the random
    digits, then the check digits that prove a launcher made the name."""
    import zlib
    text = ("orvane42 pending %s %s" % (random_digits, target_name)).encode()
    return "%s.%s%08x.tmp" % (target_name, random_digits, zlib.crc32(text) & 0xFFFFFFFF)
