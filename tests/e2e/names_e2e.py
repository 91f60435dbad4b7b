#!/usr/bin/env python3
"""The names of the user's archive come back as the bytes they went in as.

A user's dictheo.zip may hold names stored as the ANSI code page bytes of
the Windows that wrote it (every launcher before this one wrote them so),
names marked UTF-8, names in UTF-8 without the mark, and bytes a code page
leaves undefined. After a run that only adds a figure, and after one that
changes a figure's data, every entry goes back with the same name bytes, the
same UTF-8 flag and (unless its data changed) the same CRC-32; the figure
the application made is stored as the system stores new names. Names a file
system would merge or change end the run before the dictionary is unpacked,
with the launcher folder as it was. orvane-zip reads and writes the same
names the same way.

Usage: names_e2e.py --bin DIR [--windows --runner WINE] [--code-page N]
                    [--launcher NAME] [unittest args]

--code-page is the ANSI code page of the Windows system the launcher runs on
(Wine takes its locale from LC_ALL): 1252 (French), 1250 (Polish) or 932
(Japanese). --launcher picks the launcher built without the manifest's UTF-8
code page (orvane-launcher-ansi).
"""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from e2e_support import ARGS, LauncherCase, main, program, system_path

LOCALES = {1252: "fr_FR.UTF-8", 1250: "pl_PL.UTF-8", 932: "ja_JP.UTF-8"}
UTF8_FLAG = 0x0800

# The user archives: (stored name bytes, UTF-8 flag), each entry's data its
# own. Two names that differ only by an accent are two figures.
COMMON_CASES = {
    "code_page_1252": [(b"Caf\xe9.orvfg", 0), (b"Caf\xe8.orvfg", 0), (b"No\xebl.orvfg", 0),
                       (b"Th\xe9or\xe8me_12.orvfg", 0), (b"15.orvfg", 0)],
    "utf8_flagged": [("Łódź.orvfg".encode(), 1), ("Café.orvfg".encode(), 1),
                     ("Cafè.orvfg".encode(), 1)],
    "mixed": [(b"Caf\xe9.orvfg", 0), ("Noël.orvfg".encode(), 1), ("Łódź.orvfg".encode(), 1),
              (b"14A.orvfg", 0)],
    "utf8_unflagged": [("Théorème_12.orvfg".encode(), 0), ("Noël.orvfg".encode(), 0),
                       (b"15.orvfg", 0)],
    # Bytes code page 1252 leaves undefined (Windows maps them to U+0081...).
    "undefined_bytes": [(b"x\x81\x8d\x8f\x90\x9d.orvfg", 0), (b"3118a.orvfg", 0)],
}
CODE_PAGE_CASES = {
    1250: {"code_page_1250": [(b"\xa3\xf3d\x9f.orvfg", 0), (b"\xc8esk\xe1.orvfg", 0)]},
    # The second byte of "表" is 0x5C, a backslash.
    932: {"code_page_932": [(b"\x95\x5c.orvfg", 0), (b"\x93\xfa\x96\x7b.orvfg", 0)]},
}
NEW_FIGURE = "Noël ajouté.orvfg"


def build_archive(entries):
    """A zip archive of stored entries: (name bytes, flag, data)."""
    body, central, offset = [], [], 0
    for name, flag, data in entries:
        flags = UTF8_FLAG if flag else 0
        crc = zlib.crc32(data)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flags, 0, 0, 0x5F9E, crc, len(data),
                            len(data), len(name), 0)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, flags, 0, 0, 0x5F9E,
                                   crc, len(data), len(data), len(name), 0, 0, 0, 0, 0x20,
                                   offset) + name)
        body.append(local + name + data)
        offset += len(body[-1])
    directory = b"".join(central)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory),
                      offset, 0)
    return b"".join(body) + directory + end


def directory_of(path):
    """[(name bytes, flag, crc32)] from the central directory of an archive."""
    with open(path, "rb") as f:
        data = f.read()
    count, _, at = struct.unpack_from("<HII", data, len(data) - 22 + 10)
    entries = []
    for _ in range(count):
        (_, _, _, flags, _, _, _, crc, _, _, name_length, extra_length,
         comment_length) = struct.unpack_from("<IHHHHHHIIIHHH", data, at)
        name = data[at + 46:at + 46 + name_length]
        entries.append((name, 1 if flags & UTF8_FLAG else 0, crc))
        at += 46 + name_length + extra_length + comment_length
    return entries


def code_page():
    return ARGS.code_page if ARGS.windows else None


def locale_folder():
    """A folder holding the locale of the code page, compiled once for the
    build (LOCPATH): Wine takes the system's code page from the locale, and
    can name files with non-ASCII characters only in a locale that exists.
    None when the machine cannot compile it (no localedef or no sources)."""
    name = LOCALES[code_page()]
    folder = os.path.join(ARGS.bin, "..", "test-locales")
    if os.path.isdir(os.path.join(folder, name)):
        return folder
    if shutil.which("localedef") is None:
        return None
    os.makedirs(folder, exist_ok=True)
    # Compiled aside and renamed into place: tests run side by side.
    scratch = tempfile.mkdtemp(dir=folder)
    language, charset = name.split(".")
    made = subprocess.run(["localedef", "-i", language, "-f", charset,
                           os.path.join(scratch, name)], capture_output=True)
    if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(scratch, name)):
        shutil.rmtree(scratch, ignore_errors=True)
        return None
    try:
        os.rename(os.path.join(scratch, name), os.path.join(folder, name))
    except OSError:
        pass  # another test made it meanwhile
    shutil.rmtree(scratch, ignore_errors=True)
    return folder


def locale_environment():
    """LOCPATH and LC_ALL for a Windows program under Wine."""
    if not ARGS.windows:
        return {}
    folder = locale_folder()
    if folder is None:
        raise unittest.SkipTest("cannot compile the locale %s" % LOCALES[code_page()])
    return {"LOCPATH": os.path.abspath(folder), "LC_ALL": LOCALES[code_page()]}


def is_utf8_beyond_ascii(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return any(b >= 0x80 for b in data)


def decode_code_page(data, page):
    """Windows' reading of bytes in an ANSI code page. A single-byte code page
    maps the bytes it leaves undefined to U+0080..U+00FF of the same value; a
    name a double-byte code page cannot read is taken byte by byte (Latin-1),
    as the launcher does."""
    if page == 932:
        try:
            return data.decode("cp932")
        except UnicodeDecodeError:
            return data.decode("latin-1")
    text = ""
    for b in data:
        try:
            text += bytes([b]).decode("cp%d" % page)
        except UnicodeDecodeError:
            text += chr(b)
    return text


def encode_code_page(text, page):
    """The bytes of the text in the code page, or None when a character has
    none there; the inverse of decode_code_page."""
    if page == 932:
        try:
            return text.encode("cp932")
        except UnicodeEncodeError:
            return None
    out = b""
    for c in text:
        try:
            out += c.encode("cp%d" % page)
        except UnicodeEncodeError:
            if 0x80 <= ord(c) <= 0xFF and decode_code_page(bytes([ord(c)]), page) == c:
                out += bytes([ord(c)])
            else:
                return None
    return out


def file_name_of(name, flag):
    """The name the application sees, as the environment carries it."""
    if not ARGS.windows:
        return name
    if flag or is_utf8_beyond_ascii(name) or all(b < 0x80 for b in name):
        return name.decode("utf-8")
    return decode_code_page(name, code_page())


def stored_name_of_new_file(file_name):
    """How the launcher stores the name of a file the application made."""
    utf8 = file_name.encode()
    if ARGS.windows:
        if all(ord(c) < 0x80 for c in file_name):
            return utf8, 0
        ansi = encode_code_page(file_name, code_page())
        if ansi is None or is_utf8_beyond_ascii(ansi):
            return utf8, 1
        return ansi, 0
    return utf8, 1 if is_utf8_beyond_ascii(utf8) else 0


class NameCase(LauncherCase):
    def setUp(self):
        super().setUp()
        self.launcher = ARGS.launcher

    def launcher_environment(self, extra=None):
        environment = super().launcher_environment(extra)
        environment.update(locale_environment())
        return environment

    def environment_with(self, name, value):
        """The launcher's environment for one stand-in name, which on POSIX is
        bytes as they are."""
        if isinstance(value, bytes):
            return {name: os.fsdecode(value)}
        return {name: value}

    def run_zip_tool(self, *args):
        runner = [ARGS.runner] if ARGS.windows else []
        environment = dict(os.environ, WINEDEBUG="-all")
        environment.update(locale_environment())
        return subprocess.run(runner + [program("orvane-zip")] + list(args), capture_output=True,
                              env=environment)


class UserArchiveNames(NameCase):
    def cases(self):
        cases = dict(COMMON_CASES)
        if ARGS.windows:
            cases.update(CODE_PAGE_CASES.get(code_page(), {}))
        return cases

    def write_user_archive(self, entries):
        archive = os.path.join(self.home, "dictheo.zip")
        with open(archive, "wb") as f:
            f.write(build_archive([(name, flag, b"figure %d: " % i + name)
                                   for i, (name, flag) in enumerate(entries)]))
        return archive

    def test_every_name_comes_back_with_its_bytes_flag_and_data(self):
        for label, entries in self.cases().items():
            with self.subTest(archive=label):
                archive = self.write_user_archive(entries)
                before = directory_of(archive)
                new_name, new_flag = stored_name_of_new_file(NEW_FIGURE)
                figure = {"ORVANE_STAND_IN_FIGURE": NEW_FIGURE}
                self.assertEqual(self.run_launcher(env=figure), 0, self.stderr)
                after = directory_of(archive)
                self.assertEqual(after[:len(before)], before, "the entries the application "
                                 "left alone come back as they were")
                self.assertEqual([(n, f) for n, f, _ in after[len(before):]],
                                 [(new_name, new_flag)], "the new figure's stored name")

                # A run that changes the data of the first figure.
                name, flag = entries[0]
                change = self.environment_with("ORVANE_STAND_IN_CHANGE", file_name_of(name, flag))
                change.update(figure)
                self.assertEqual(self.run_launcher(env=change), 0, self.stderr)
                changed = directory_of(archive)
                self.assertEqual([(n, f) for n, f, _ in changed], [(n, f) for n, f, _ in after])
                self.assertNotEqual(changed[0][2], after[0][2], "the figure's data changed")
                self.assertEqual(changed[1:], after[1:])
                self.assertFalse(os.path.exists(self.work))

    def test_names_a_file_system_would_merge_or_change_end_the_run_before_anything_is_written(self):
        refused = {
            "case": ([(b"16B.orvfg", 0), (b"16b.orvfg", 0)], "16b.orvfg"),
            "case_beyond_ascii": ([("CAFÉ.orvfg".encode(), 1), ("café.orvfg".encode(), 1)],
                                  "café.orvfg"),
            "trailing_point": ([(b"15.orvfg.", 0), (b"15.orvfg", 0)], "15.orvfg."),
            "device": ([(b"CON.orvfg", 0)], "CON.orvfg"),
            "refused_character": ([(b"a:b.orvfg", 0)], "a:b.orvfg"),
        }
        for label, (entries, named) in refused.items():
            with self.subTest(names=label):
                archive = self.write_user_archive(entries)
                with open(archive, "rb") as f:
                    archive_bytes = f.read()
                self.assertEqual(self.run_launcher(), 217, self.stderr)
                text, _ = self.failure_boxes()
                self.assertIn(named, text)
                self.assertIn("dictheo.zip", text)
                self.assertFalse(os.path.exists(self.record_path),
                                 "the application did not start")
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(), archive_bytes, "the user's archive is as it was")
                self.assertEqual(sorted(os.listdir(self.home)), ["dictheo.zip"])
                self.assertFalse(os.path.exists(os.path.join(self.work, "dictheo")))


class ZipToolNames(NameCase):
    def test_list_extract_and_create_read_and_write_names_as_the_launcher_does(self):
        entries = COMMON_CASES["mixed"] + COMMON_CASES["undefined_bytes"]
        archive = os.path.join(self.scratch, "names.zip")
        with open(archive, "wb") as f:
            f.write(build_archive([(n, fl, b"data of " + n) for n, fl in entries]))

        listed = self.run_zip_tool("list", system_path(archive))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        names = [line.split(b"\t")[0] for line in listed.stdout.splitlines()]
        expected = [file_name_of(n, fl) for n, fl in entries]
        if ARGS.windows:
            self.assertEqual([n.decode("utf-8") for n in names], expected)
        else:
            self.assertEqual(names, expected)

        out = os.path.join(self.scratch, "out")
        extracted = self.run_zip_tool("extract", system_path(archive), system_path(out))
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        on_disk = sorted(os.listdir(os.fsencode(out)))
        # Wine keeps Windows names as UTF-8 on the disk.
        self.assertEqual(on_disk, sorted(n.encode() if isinstance(n, str) else n
                                         for n in expected))

        created = os.path.join(self.scratch, "created.zip")
        files = [os.path.join(os.fsencode(out), n) for n in on_disk]
        result = self.run_zip_tool("create", system_path(created),
                                   *[system_path(os.fsdecode(p)) for p in files])
        self.assertEqual(result.returncode, 0, result.stderr)
        stored = [(n, fl) for n, fl, _ in directory_of(created)]
        self.assertEqual(stored, [stored_name_of_new_file(os.fsdecode(n)) if ARGS.windows
                                  else (n, 1 if is_utf8_beyond_ascii(n) else 0)
                                  for n in on_disk])

    def test_extract_and_check_payload_refuse_names_that_would_merge(self):
        archive = os.path.join(self.scratch, "merging.zip")
        with open(archive, "wb") as f:
            f.write(build_archive([(b"orvane.exe", 0, b"x"), (b"Yap.zip", 0, build_archive([])),
                                   (b"dictheo.zip", 0, build_archive([(b"16B.orvfg", 0, b"B"),
                                                                      (b"16b.orvfg", 0, b"b")]))])
                    )
        checked = self.run_zip_tool("check-payload", system_path(archive))
        self.assertEqual(checked.returncode, 1)
        self.assertIn(b"16b.orvfg", checked.stderr)
        self.assertIn(b"letter case", checked.stderr)

        inner = os.path.join(self.scratch, "inner.zip")
        with open(inner, "wb") as f:
            f.write(build_archive([(b"16B.orvfg", 0, b"B"), (b"16b.orvfg", 0, b"b")]))
        out = os.path.join(self.scratch, "out-merging")
        extracted = self.run_zip_tool("extract", system_path(inner), system_path(out))
        self.assertEqual(extracted.returncode, 1)
        self.assertTrue(extracted.stderr.startswith(b"EZipError: "), extracted.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    main(extra_options=[("--code-page", int, 1252, "the Windows system's ANSI code page"),
                        ("--launcher", str, "orvane-launcher", "the launcher to run")])
