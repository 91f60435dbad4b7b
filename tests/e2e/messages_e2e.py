#!/usr/bin/env python3
"""What the user reads: every failure text answers what happened (with a
path the user knows), whether anything of theirs changed and where their
results are, and what to do, in that order, within the first 1024
characters (the first box); the detail (the zip library's or the system's
own text) comes after them. Each failure is produced for real.

Usage: messages_e2e.py --bin DIR --payload DEMO-PAYLOAD.zip
                       [--windows --runner WINE] [unittest args]
"""
import os
import re
import shutil
import subprocess
import sys

from e2e_support import ARGS, LauncherCase, main, program, raw_archive, system_path, wait_for

# The class name and the message: the second line of the failure text.
MESSAGE_LINE = re.compile(r"^(E\w+) : (.*)$")
BOX = 1024


class MessageCase(LauncherCase):
    def message(self):
        """(class name, message, where the message starts in the text)."""
        text, _ = self.failure_boxes()
        lines = text.split("\n")
        match = MESSAGE_LINE.match(lines[1]) if len(lines) > 1 else None
        self.assertIsNotNone(match, text)
        return match.group(1), match.group(2), len(lines[0]) + 1 + len(match.group(1)) + 3

    def assert_answers(self, label, class_name, words):
        """The words appear in order, the last of them within the first box;
        each is a phrase that carries one answer."""
        found_class, message, offset = self.message()
        self.assertEqual(found_class, class_name, label + ": " + message)
        at = 0
        for word in words:
            where = message.find(word, at)
            self.assertGreaterEqual(where, 0, "%s: %r not after %d in\n%s" % (label, word, at,
                                                                               message))
            at = where + len(word)
        self.assertLessEqual(offset + at, BOX, label + ": the answers pass the first box")
        return message

    def spelled(self, path):
        """A path as the launcher's messages show it."""
        shown = system_path(path)
        return shown.replace("/", "\\") if ARGS.windows else shown

    def user_files(self):
        self.make_archive(os.path.join(self.home, "dictheo.zip"), {"mine.orvfg": b"mine\n"})
        with open(os.path.join(self.home, "trad_dyn.pl"), "wb") as f:
            f.write(b"% the user's own translations\n")

    def files_of(self, folder):
        return {n: self.read(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}


class Messages(MessageCase):
    def test_a_damaged_dictionary(self):
        with open(os.path.join(self.home, "dictheo.zip"), "wb") as f:
            f.write(b"not a zip archive at all")
        before = self.files_of(self.home)
        self.assertEqual(self.run_launcher(), 217)
        message = self.assert_answers("damaged dictionary", "EZipError", [
            "Your dictionary \"%s" % self.spelled(self.home), "could not be read",
            "Nothing of yours was changed", "put back a good copy", "Details: Corrupt ZIP file"])
        self.assertNotIn("orvane42", message.split("Details:")[0], "no internal name first")
        self.assertEqual(self.files_of(self.home), before)

    def test_names_windows_would_merge(self):
        with open(os.path.join(self.home, "dictheo.zip"), "wb") as f:
            f.write(raw_archive([("16B.orvfg", b"B", 1, 0), ("16b.orvfg", b"b", 1, 0)]))
        before = self.files_of(self.home)
        self.assertEqual(self.run_launcher(), 217)
        self.assert_answers("merged names", "EZipError", [
            "Your dictionary", "holds figure names that Windows would merge or change",
            "Nothing of yours was changed", "Give each of those figures a name of its own",
            "16b.orvfg"])
        self.assertEqual(self.files_of(self.home), before)

    def test_a_second_folder(self):
        first = os.path.join(self.scratch, "first")
        os.makedirs(first)
        release = os.path.join(self.scratch, "release")
        started = os.path.join(self.scratch, "started")
        running = self.start_launcher(env={"ORVANE_STAND_IN_WAIT_FOR": system_path(release),
                                           "ORVANE_STAND_IN_STARTED": system_path(started)},
                                      cwd=first)
        try:
            wait_for(started, "the first application started")
            before = self.files_of(self.home)
            self.assertEqual(self.run_launcher(), 217)
            self.assert_answers("second folder", "EInOutError", [
                "The application is already running, started from \"%s" % self.spelled(first),
                "Nothing was changed", "Close the application started from"])
            self.assertEqual(self.files_of(self.home), before)
        finally:
            open(release, "w").close()
            running.finish(ARGS.timeout)

    def test_a_read_only_dictionary(self):
        self.user_files()
        archive = os.path.join(self.home, "dictheo.zip")
        os.chmod(archive, 0o444)
        before = self.read(archive)
        self.assertEqual(self.run_launcher("an argument"), 217)
        self.assert_answers("read-only", "EInOutError", [
            "were kept in \"%s" % self.spelled(os.path.join(self.home, "dictheo (kept ")),
            "is read-only", "clear its read-only attribute", "Nothing of yours was replaced",
            "Compare each kept copy"])
        self.assertEqual(self.read(archive), before)

    def test_translations_edited_during_the_session(self):
        self.user_files()
        release = os.path.join(self.scratch, "release")
        written = os.path.join(self.scratch, "written")
        running = self.start_launcher("an argument", env={
            "ORVANE_STAND_IN_WAIT_FOR": system_path(release),
            "ORVANE_STAND_IN_WRITTEN": system_path(written)})
        wait_for(written, "the application wrote")
        with open(os.path.join(self.home, "trad_dyn.pl"), "wb") as f:
            f.write(b"% the user's edit meanwhile\n")
        open(release, "w").close()
        code, _, err = running.finish(ARGS.timeout)
        self.stderr = err.decode(errors="replace")
        self.assertEqual(code, 217)
        self.assert_answers("newer translations", "EInOutError", [
            "were kept in \"%s" % self.spelled(os.path.join(self.home, "trad_dyn (kept ")),
            "changed since the session started", "Nothing of yours was replaced"])
        self.assertEqual(self.read(os.path.join(self.home, "trad_dyn.pl")),
                         b"% the user's edit meanwhile\n")

    def test_an_application_that_cannot_be_started(self):
        self.user_files()
        before = self.files_of(self.home)
        self.assertEqual(self.run_launcher(launcher="orvane-launcher-no-inner"), 217)
        self.assert_answers("no inner executable", "EProcess", [
            "The application \"", "orvane.exe\" could not be started", "Nothing of yours was changed",
            "download or copy the program again", "Details: Failed to execute"])
        self.assertEqual(self.files_of(self.home), before)

    def test_a_damaged_program_file(self):
        bundled = os.path.join(self.scratch, "bundled" + (".exe" if ARGS.windows else ""))
        runner = [ARGS.runner] if ARGS.windows else []
        subprocess.run(runner + [program("orvane-zip"), "bundle", system_path(program(
            "orvane-launcher")), system_path(ARGS.payload), system_path(bundled)], check=True,
            capture_output=True, env=dict(os.environ, WINEDEBUG="-all"))
        data = bytearray(self.read(bundled))
        data[len(data) - 1000] ^= 0xFF  # inside the appended payload
        with open(bundled, "wb") as f:
            f.write(bytes(data))
        os.chmod(bundled, 0o755)
        self.assertEqual(self.run_launcher(launcher=bundled), 217)
        self.assert_answers("damaged program file", "EPayloadError", [
            "This program file is damaged", "Nothing of yours was changed",
            "Download or copy the program again"])
        self.assertEqual(os.listdir(self.temp), [], "nothing made in the temporary folder")


class FaultMessages(MessageCase):
    """Failures made with the fault launcher: a full disk and a held lock."""

    def run_faults(self, *args, **env):
        return self.run_launcher(*args, launcher="orvane-launcher-faults", env=env)

    def writes_counted(self, *args):
        """The writes of a whole run from the user's files as they are; the
        temporary folder and the user's folder are put back afterwards."""
        count = os.path.join(self.scratch, "count")
        self.assertEqual(self.run_faults(*args, ORVANE_FAULT_COUNT=system_path(count)), 0,
                         self.stderr)
        shutil.rmtree(self.temp)
        os.makedirs(self.temp, mode=0o700)
        shutil.rmtree(self.home)
        os.makedirs(self.home)
        self.user_files()
        return int(self.read(count).split()[1])

    def test_a_full_disk_during_the_set_up(self):
        self.user_files()
        before = self.files_of(self.home)
        self.assertEqual(self.run_faults(ORVANE_FAULT_MODE="diskfull", ORVANE_FAULT_AT="2"), 217)
        self.assert_answers("full temporary disk", "EWriteError", [
            "could not be set up in the temporary folder \"%s" % self.spelled(self.temp),
            "the disk is full", "Nothing of yours was changed", "Free some space on that disk"])
        self.assertEqual(self.files_of(self.home), before)

    def test_a_full_disk_at_the_return(self):
        self.user_files()
        writes = self.writes_counted("an argument")
        # The disk fills at the return's first write: the results can go
        # neither into L nor into a package, and stay in W.
        for at in range(writes, 0, -1):
            shutil.rmtree(self.temp, ignore_errors=True)
            os.makedirs(self.temp, mode=0o700)
            shutil.rmtree(self.home)
            os.makedirs(self.home)
            self.user_files()
            if os.path.exists(self.record_path):
                os.remove(self.record_path)
            code = self.run_faults("an argument", ORVANE_FAULT_MODE="diskfull",
                                   ORVANE_FAULT_AT=str(at))
            if code != 0 and os.path.exists(self.record_path):
                break
        self.assertEqual(code, 217)
        self.assert_answers("full disk at the return", class_name=self.message()[0], words=[
            "Your results could not be returned to \"%s" % self.spelled(self.home),
            "the disk is full", "stay in the work folder", "Free some space on the disk of"])

    def test_another_launcher_holding_the_work_folder(self):
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        # The fault launcher stands for a launcher busy in W: it holds the
        # state slot until the marker it made is deleted.
        marker = os.path.join(self.scratch, "holding")
        holder = self.start_launcher(launcher="orvane-launcher-faults", env={
            "ORVANE_HOLD_STATE_LOCK": system_path(os.path.join(self.temp, "orvane42.lock")),
            "ORVANE_HOLD_MARKER": system_path(marker)})
        try:
            wait_for(marker, "the holder took the lock")
            before = self.files_of(self.home)
            self.assertEqual(self.run_faults(ORVANE_LOCK_WAIT_MS="1500"), 217)
            self.assert_answers("held lock", "EInOutError", [
                "Another orvane launcher has kept the work folder", "busy",
                "Nothing of yours was changed", "then start again",
                "Details: The lock"])
            self.assertEqual(self.files_of(self.home), before)
            if not ARGS.windows:
                # A wait the person can see is told while it lasts.
                self.assertIn("orvane-launcher: waiting for another orvane launcher",
                              self.stderr)
        finally:
            if os.path.exists(marker):
                os.remove(marker)
        self.assertEqual(holder.finish(ARGS.timeout)[0], 0, "the holder let go")

if __name__ == "__main__":
    main(extra_options=[("--payload", str, None, "the demo payload")])
