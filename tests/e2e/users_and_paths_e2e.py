#!/usr/bin/env python3
"""Other users and odd folder names: two users of one shared temporary
folder, a launcher folder whose name holds a backslash, the user's file
names taken exactly, and failure messages in words.

The two-user cases need root (to run the second launcher as another user
with setpriv) and are skipped, visibly, without it.
"""
import os
import shutil
import stat
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import ARGS, LauncherCase, main, system_path  # noqa: E402

OTHER_UID = 65534  # nobody


def can_switch_users():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


class PosixCase(LauncherCase):
    def setUp(self):
        if ARGS.windows:
            self.skipTest("POSIX file names and users")
        super().setUp()

    def write_dictionary(self, folder, figure, name="dictheo.zip"):
        with zipfile.ZipFile(os.path.join(folder, name), "w") as z:
            z.writestr(figure, b"figure of " + figure.encode())

    def failure_message(self):
        lines = self.stderr.split("\n")
        self.assertIn("Error", lines, self.stderr)
        return lines[lines.index("Error") + 2]


class SharedTemporaryFolder(PosixCase):
    """The default temporary folder of a POSIX machine is shared and sticky:
    each user's work folder, lock file and leftovers lie in a folder of his
    own there, so that nobody blocks, reads or removes another's."""

    def setUp(self):
        super().setUp()
        if not can_switch_users():
            self.skipTest("needs root and setpriv to run a second user")
        os.chmod(self.scratch, 0o755)
        os.chmod(self.temp, 0o1777)
        self.users = {}
        for uid in (0, OTHER_UID):
            home = os.path.join(self.scratch, "home-%d" % uid)
            os.makedirs(home)
            self.write_dictionary(home, "u%d.orvfg" % uid)
            for path in (home, os.path.join(home, "dictheo.zip")):
                os.chown(path, uid, uid)
            self.users[uid] = home

    def start_as(self, uid):
        home = self.users[uid]
        record = os.path.join(home, "record.txt")
        env = self.launcher_environment({"ORVANE_STAND_IN_RECORD": record})
        command = self.launcher_command(self.launcher, [])
        if uid != 0:
            command = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
                       "--clear-groups"] + command
        return subprocess.Popen(command, cwd=home, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def assert_returned(self, uid, process):
        out, err = process.communicate(timeout=ARGS.timeout)
        self.assertEqual(process.returncode, 0, err.decode(errors="replace"))
        home = self.users[uid]
        self.assertTrue(os.path.exists(os.path.join(home, "trad_dyn.pl")))
        with zipfile.ZipFile(os.path.join(home, "dictheo.zip")) as z:
            self.assertIn("u%d.orvfg" % uid, z.namelist(), "each user keeps his own dictionary")
        os.remove(os.path.join(home, "trad_dyn.pl"))

    def assert_own_folders(self):
        for uid in self.users:
            own = os.path.join(self.temp, "orvane42-%d" % uid)
            st = os.lstat(own)
            self.assertTrue(stat.S_ISDIR(st.st_mode))
            self.assertEqual(st.st_uid, uid)
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o700)
        self.assertEqual(sorted(os.listdir(self.temp)),
                         sorted("orvane42-%d" % uid for uid in self.users),
                         "nothing of either lies in the shared folder itself")

    def test_in_turn(self):
        for uid in (0, OTHER_UID, 0, OTHER_UID):
            with self.subTest(uid=uid):
                self.assert_returned(uid, self.start_as(uid))
        self.assert_own_folders()

    def test_at_once(self):
        for _ in range(3):
            started = {uid: self.start_as(uid) for uid in self.users}
            for uid, process in started.items():
                self.assert_returned(uid, process)
        self.assert_own_folders()

    def test_leftovers_of_another_user_stop_nobody(self):
        # What another user made where the work folder and its bookkeeping
        # lay before: his lock file, and a removal leftover open to all.
        lock = os.path.join(self.temp, "orvane42.lock")
        open(lock, "w").close()
        os.chmod(lock, 0o600)
        leftover = os.path.join(self.temp, "orvane42.removing")
        os.makedirs(os.path.join(leftover, "inner"))
        os.chmod(leftover, 0o777)
        for path in (lock, leftover, os.path.join(leftover, "inner")):
            os.chown(path, 0, 0)
        self.assert_returned(OTHER_UID, self.start_as(OTHER_UID))
        self.assertTrue(os.path.isdir(os.path.join(leftover, "inner")), "not the user's to remove")

    def test_own_folder_taken_by_another_user_is_refused_in_words(self):
        own = os.path.join(self.temp, "orvane42-%d" % OTHER_UID)
        os.makedirs(own, mode=0o700)
        process = self.start_as(OTHER_UID)
        _, err = process.communicate(timeout=ARGS.timeout)
        self.assertEqual(process.returncode, 217)
        self.assertIn('Folder of this user\'s work folders "%s" is unsafe: it belongs to another '
                      'user' % own, err.decode(errors="replace"))


class OwnFolderInSharedTemporaryFolder(PosixCase):
    """The user's own folder in a shared temporary folder is checked before
    anything lies in it."""

    def setUp(self):
        super().setUp()
        os.chmod(self.temp, 0o1777)
        self.own = os.path.join(self.temp, "orvane42-%d" % os.geteuid())

    def test_used_and_closed_to_others(self):
        os.makedirs(self.own)
        os.chmod(self.own, 0o755)
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        self.assertEqual(stat.S_IMODE(os.lstat(self.own).st_mode), 0o700)
        self.assertEqual(os.listdir(self.temp), [os.path.basename(self.own)])

    def test_unsafe_own_folder_is_refused_in_words(self):
        outside = os.path.join(self.scratch, "outside")
        os.makedirs(outside)
        cases = [
            ("a link", lambda: os.symlink(outside, self.own), "it is a symbolic link"),
            ("a file", lambda: open(self.own, "w").close(), "it is not a folder"),
        ]
        for name, make, reason in cases:
            with self.subTest(name):
                make()
                self.assertEqual(self.run_launcher(), 217, self.stderr)
                message = self.failure_message()
                self.assertIn('Folder of this user\'s work folders "%s" is unsafe: %s'
                              % (self.own, reason), message)
                self.assertNotIn("//", message)
                self.assertEqual(os.listdir(outside), [])
                os.remove(self.own)


class BackslashInFolderName(PosixCase):
    """A backslash is a byte of a POSIX name: the launcher folder "proj\\v2"
    is not "proj/v2", and each keeps its own files."""

    def setUp(self):
        super().setUp()
        self.slashed = os.path.join(self.scratch, "proj", "v2")
        os.makedirs(self.slashed)
        self.write_dictionary(self.slashed, "slashed.orvfg")
        self.home = os.path.join(self.scratch, "proj\\v2")
        os.makedirs(self.home)
        self.write_dictionary(self.home, "own.orvfg")
        with open(os.path.join(self.home, "trad_dyn.csv"), "w") as f:
            f.write("own;propre\n")
        self.slashed_before = {name: self.read(os.path.join(self.slashed, name))
                               for name in os.listdir(self.slashed)}

    def test_results_come_back_into_the_same_folder(self):
        self.assertEqual(self.run_launcher(env={"ORVANE_STAND_IN_FIGURE": "added.orvfg"}), 0,
                         self.stderr)
        record = self.record()
        self.assertIn("dictheo/own.orvfg", record.entries)
        self.assertEqual(record.csv, "own;propre\n")
        self.assertTrue(os.path.exists(os.path.join(self.home, "trad_dyn.pl")))
        self.assertEqual(sorted(self.names_in(os.path.join(self.home, "dictheo.zip"))),
                         ["added.orvfg", "own.orvfg"])
        self.assertEqual({name: self.read(os.path.join(self.slashed, name))
                          for name in os.listdir(self.slashed)}, self.slashed_before)

    def test_temporary_folder_with_a_backslash(self):
        odd_temp = os.path.join(self.scratch, "t\\mp")
        os.makedirs(os.path.join(self.scratch, "t", "mp"))
        os.makedirs(odd_temp, mode=0o700)
        self.temp = odd_temp
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        self.assertEqual(os.listdir(os.path.join(self.scratch, "t", "mp")), [])
        self.assertFalse(os.path.exists(os.path.join(odd_temp, "orvane42")))


class ExactUserFileNames(PosixCase):
    """POSIX compares names with their case: "DICTHEO.ZIP" and "TRAD_DYN.CSV"
    are not the user's dictionary and translation table, and are left as
    they are."""

    def test_case_variants_are_neither_read_nor_written(self):
        self.write_dictionary(self.home, "variant.orvfg", name="DICTHEO.ZIP")
        with open(os.path.join(self.home, "TRAD_DYN.CSV"), "w") as f:
            f.write("variant;variante\n")
        before = self.read(os.path.join(self.home, "DICTHEO.ZIP"))
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        record = self.record()
        self.assertNotIn("dictheo/variant.orvfg", record.entries)
        self.assertEqual(record.csv, "(none)")
        self.assertEqual(self.read(os.path.join(self.home, "DICTHEO.ZIP")), before)
        self.assertFalse(os.path.exists(os.path.join(self.home, "dictheo.zip")),
                         "the default dictionary never becomes the user's archive")


def folder_of_length(parent, length):
    """A folder under parent whose Windows path (system_path) has the given
    number of characters, made of names of at most 60."""
    path = parent
    while len(system_path(path)) < length:
        room = length - len(system_path(path)) - 1
        if room <= 0:
            break
        # Leave no remainder too short for a name of its own.
        size = room if room <= 60 else min(60, room - 2)
        path = os.path.join(path, "n" * size)
    return path


class LongPaths(LauncherCase):
    """Windows: a launcher folder of 240 characters and a temporary folder of
    200. The user's "dictheo.zip" and "trad_dyn.pl" fit in the system's
    plain length, so everything the launcher makes beside them must work."""

    def setUp(self):
        if not ARGS.windows:
            self.skipTest("the short path limit is Windows'")
        super().setUp()
        self.place_folders(self.scratch)
        self.home = folder_of_length(os.path.join(self.scratch, "home"), 240)
        self.temp = folder_of_length(os.path.join(self.scratch, "temp"), 200)
        os.makedirs(self.home)
        os.makedirs(self.temp)
        self.work = os.path.join(self.temp, "orvane42")
        self.assertEqual(len(system_path(self.home)), 240)
        self.assertEqual(len(system_path(self.temp)), 200)
        self.assertLess(len(system_path(os.path.join(self.home, "dictheo.zip"))), 260)

    def test_run_and_return(self):
        with zipfile.ZipFile(os.path.join(self.home, "dictheo.zip"), "w") as z:
            z.writestr("own.orvfg", b"the user's figure")
        for run in range(2):
            with self.subTest(run=run):
                code = self.run_launcher(env={"ORVANE_STAND_IN_FIGURE": "added%d.orvfg" % run})
                self.assertEqual(code, 0, self.failure_text_of(self.stderr))
                self.assertTrue(os.path.exists(os.path.join(self.home, "trad_dyn.pl")))
                self.assertIn("added%d.orvfg" % run,
                              self.names_in(os.path.join(self.home, "dictheo.zip")))
                self.assertFalse(os.path.exists(self.work))


class LongTemporaryFolder(LauncherCase):
    """Windows: a temporary folder whose work folder's "orvane.exe" passes the
    start's limit (259 characters). Where the folder's short name brings it
    under, the application is started through it, the command line keeping
    its form: the program quoted, then the argument. Where it does not (names
    of eight characters are their own short names), the run is refused
    before anything is written, in words.

    Wine gives short names, but its CreateProcess does not start a program
    by the short names of such a work folder (it fails with 2 or 123): there
    the launcher's failure must say so in words, and the start through the
    short name is skipped, visibly."""

    def setUp(self):
        if not ARGS.windows:
            self.skipTest("the start's path limit is Windows'")
        super().setUp()
        with zipfile.ZipFile(os.path.join(self.home, "dictheo.zip"), "w") as z:
            z.writestr("own.orvfg", b"the user's figure")
        self.dictionary = self.read(os.path.join(self.home, "dictheo.zip"))

    def use_temporary_folder(self, path):
        self.temp = path
        os.makedirs(self.temp)
        self.work = os.path.join(self.temp, "orvane42")
        self.program_length = len(system_path(self.temp)) + len("\\orvane42\\orvane.exe")
        self.assertGreater(self.program_length, 259)

    def assert_nothing_changed(self):
        self.assertEqual(self.read(os.path.join(self.home, "dictheo.zip")), self.dictionary)
        self.assertEqual(sorted(os.listdir(self.home)), ["dictheo.zip"])

    def test_started_through_the_short_name(self):
        self.use_temporary_folder(
            folder_of_length(os.path.join(self.scratch, "a temporary folder"), 250))
        code = self.run_launcher("a document.orv",
                                 env={"ORVANE_STAND_IN_FIGURE": "added.orvfg"})
        if code != 0:
            text = self.failure_text_of(self.stderr)
            self.assertIn("The application could not be started: the work folder's path is too "
                          "long to start it from", text)
            self.assert_nothing_changed()
            self.assertFalse(os.path.exists(self.work))
            self.skipTest("this system does not start a program by the work folder's short "
                          "name: " + text.split("\n")[1][:200])
        record = self.record()
        self.assertEqual(record.args, ["a document.orv"])
        command_line = record.fields.get("cmdline", "")
        self.assertTrue(command_line.startswith('"'), command_line)
        program = command_line[1:command_line.index('"', 1)]
        self.assertTrue(program.endswith("\\orvane.exe"), command_line)
        self.assertLessEqual(len(program), 259, command_line)
        self.assertEqual(command_line[len(program) + 2:], ' "a document.orv"')
        self.assertIn("added.orvfg", self.names_in(os.path.join(self.home, "dictheo.zip")))
        self.assertFalse(os.path.exists(self.work))

    def test_refused_before_anything_is_written_when_no_short_name_helps(self):
        path = self.scratch
        while len(system_path(path)) < 262:
            path = os.path.join(path, "t%07d" % len(system_path(path)))
        self.use_temporary_folder(path)
        self.assertEqual(self.run_launcher("a document.orv"), 217)
        self.assert_failure_text(
            "EInOutError",
            "The temporary folder's path is too long to start the application from: it has %d "
            "characters, and the application's path in it has %d, more than the 259 " % (
                len(system_path(self.temp)), self.program_length))
        text, complete = self.failure_boxes()
        if complete:
            self.assertIn("Nothing of yours was changed", text)
            self.assertIn("Set TEMP to a folder with a shorter path", text)
        self.assertEqual(os.listdir(self.temp), [], "not even the lock file is made")
        self.assert_nothing_changed()
        self.assertFalse(os.path.exists(self.record_path))

if __name__ == "__main__":
    # The two-user cases run as a test of their own, which shows as skipped
    # where no second user can be run.
    if "--needs-users" in sys.argv:
        sys.argv.remove("--needs-users")
        if not can_switch_users():
            print("skipped: needs root and setpriv to run a second user")
            sys.exit(77)
    main()
