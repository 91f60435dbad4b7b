#!/usr/bin/env python3
"""End-to-end tests of a payload appended with `orvane-zip bundle`.

A launcher made by bundle runs the first run with the bundled payload, which
differs from the built-in one by an extra entry that must arrive in the work
folder. A bundled launcher that is cut short, whose payload's CRC-32 is not
the trailer's, or whose trailer points outside the file fails with exit 217
before anything is made in the temporary folder. A payload the launcher
could not use makes bundle fail with exit 1 and the reason, unless told
--no-check.

Under Wine (--windows --runner WINE) the tools and launchers are the .exe
programs; each launcher is started through orvane-e2e-env, which sets TEMP
inside the Windows process, and the failure text is read from Wine's relay
trace of the MessageBoxW calls.

Usage: bundle_e2e.py --bin DIR --payload DEMO-PAYLOAD.zip [--windows --runner WINE]
                     [unittest args]
"""
import io
import os
import struct
import subprocess
import zipfile
import zlib

from e2e_support import ARGS, LauncherCase, main, program, system_path

MARKER = "bundled-marker.txt"
MARKER_TEXT = b"this payload was appended by orvane-zip bundle\n"
TRAILER_SIZE = 20



def unpacked_sizes_line(payload):
    """What Yap.zip and dictheo.zip in the payload unpack to, counted here with
    zipfile: bytes and files, folders left out."""
    parts = []
    with zipfile.ZipFile(payload) as outer:
        for name in ("Yap.zip", "dictheo.zip"):
            info = next((i for i in outer.infolist() if i.filename.lower() == name.lower()), None)
            if info is None:
                parts.append("%s unknown" % name)
                continue
            with zipfile.ZipFile(io.BytesIO(outer.read(info))) as nested:
                files = [i for i in nested.infolist() if not i.filename.endswith("/")]
                parts.append("%s %d bytes in %d files" %
                             (name, sum(i.file_size for i in files), len(files)))
    return "unpacked sizes: " + "; ".join(parts) + "\n"

class BundleCase(LauncherCase):
    def path(self, name):
        return os.path.join(self.scratch, name)

    def executable(self, name):
        return self.path(name + (".exe" if ARGS.windows else ""))

    def orvane_zip_output(self, *args):
        """(exit status, standard output, standard error) of orvane-zip."""
        runner = [ARGS.runner] if ARGS.windows else []
        result = subprocess.run(runner + [program("orvane-zip")] + list(args),
                                capture_output=True, env=dict(os.environ, WINEDEBUG="-all"))
        # A Windows program's text output ends its lines with CR LF.
        return (result.returncode, result.stdout.decode(errors="replace").replace("\r\n", "\n"),
                result.stderr.decode(errors="replace").replace("\r\n", "\n"))

    def orvane_zip(self, *args):
        code, _, err = self.orvane_zip_output(*args)
        return code, err

    def check_payload(self, path):
        return self.orvane_zip_output("check-payload", system_path(path))

    def summary_of(self, source, payload, carried=True):
        """check-payload's lines for the payload file, found as `source`: its
        size and CRC-32, then what its nested archives unpack to, as the
        launcher carries it (or says it carries nothing)."""
        with open(payload, "rb") as f:
            data = f.read()
        return ("%s: %d bytes, CRC-32 %08x\n" % (source, len(data), zlib.crc32(data)) +
                (unpacked_sizes_line(payload) if carried else "unpacked sizes: not carried\n"))

    def bundle(self, payload, output, *options, launcher=None):
        """(exit status, standard error) of bundling onto the launcher as built
        or the one given."""
        return self.orvane_zip("bundle", *options,
                               system_path(launcher or program("orvane-launcher")),
                               system_path(payload), system_path(output))

    def payload_like_the_demo(self, name, extra=None, leave_out=(), comment=b""):
        """The demo payload with entries left out or added, and a comment."""
        path = self.path(name)
        with zipfile.ZipFile(ARGS.payload) as source, zipfile.ZipFile(path, "w") as target:
            for info in source.infolist():
                if info.filename not in leave_out:
                    target.writestr(info, source.read(info))
            for entry, data in (extra or {}).items():
                target.writestr(entry, data)
            target.comment = comment
        return path

    def bundled_launcher(self):
        payload = self.payload_like_the_demo("bundled-payload.zip", {MARKER: MARKER_TEXT})
        launcher = self.executable("bundled")
        code, err = self.bundle(payload, launcher)
        self.assertEqual(code, 0, err)
        return launcher

    def failure_text(self):
        return self.failure_boxes()[0]

    def entries_seen_by_the_inner_application(self):
        return self.record().entries


class BundledFirstRun(BundleCase):
    def test_the_bundled_payload_is_unpacked_instead_of_the_built_in_one(self):
        launcher = self.bundled_launcher()
        if not ARGS.windows:
            self.assertTrue(os.access(launcher, os.X_OK), "bundle keeps the launcher's mode")
        self.assertEqual(self.run_launcher(launcher=launcher), 0, self.stderr)
        entries = self.entries_seen_by_the_inner_application()
        self.assertIn(MARKER, entries)
        self.assertIn("Yap/bin/yap.exe", entries)
        self.assertIn("dictheo/15.orvfg", entries)
        self.assertTrue(os.path.exists(os.path.join(self.home, "trad_dyn.pl")))
        self.assertFalse(os.path.exists(self.work), "the work folder is removed")

    def test_the_launcher_as_built_keeps_its_own_payload(self):
        self.assertEqual(self.run_launcher(), 0, self.stderr)
        self.assertNotIn(MARKER, self.entries_seen_by_the_inner_application())


class DamagedBundle(BundleCase):
    def damaged_copies(self, launcher):
        with open(launcher, "rb") as f:
            good = f.read()
        size, crc = struct.unpack("<QI", good[-TRAILER_SIZE:-TRAILER_SIZE + 12])
        byte_in_payload = len(good) - TRAILER_SIZE - size // 2
        wrong_crc = bytearray(good)
        wrong_crc[byte_in_payload] ^= 0xFF
        outside = bytearray(good)
        outside[-TRAILER_SIZE:-TRAILER_SIZE + 8] = struct.pack("<Q", len(good) * 2)
        return [
            ("truncated", good[:len(good) - TRAILER_SIZE - size // 2], "end in no payload trailer"),
            ("wrong CRC", bytes(wrong_crc), "is damaged: its CRC-32 is"),
            ("trailer pointing outside the file", bytes(outside), "gives %d bytes" % (len(good) * 2)),
        ]

    def test_each_damage_fails_before_anything_is_made_in_the_temporary_folder(self):
        for label, data, message in self.damaged_copies(self.bundled_launcher()):
            with self.subTest(label):
                damaged = self.executable(label.replace(" ", "-"))
                with open(damaged, "wb") as f:
                    f.write(data)
                os.chmod(damaged, 0o755)
                self.assertEqual(self.run_launcher(launcher=damaged), 217, self.stderr)
                lines = self.failure_text().split("\n")
                self.assertTrue(lines[1].startswith("EPayloadError : "), lines)
                self.assertIn(message, lines[1])
                self.assertEqual(os.listdir(self.temp), [], "nothing is made in TEMP")
                self.assertFalse(os.path.exists(self.record_path))


class CheckPayloadOfAFile(BundleCase):
    def test_check_payload_names_the_payload_that_would_run(self):
        launcher = self.bundled_launcher()
        cases = [
            ("payload archive", ARGS.payload, "payload archive", ARGS.payload),
            ("launcher as built", program("orvane-launcher"), "built-in payload", ARGS.payload),
            ("bundled launcher", launcher, "appended payload", self.path("bundled-payload.zip")),
        ]
        for label, path, source, payload in cases:
            with self.subTest(label):
                code, out, err = self.check_payload(path)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out, self.summary_of(source, payload))

    def test_check_payload_refuses_a_damaged_bundle_an_unusable_payload_or_none(self):
        launcher = self.bundled_launcher()
        cut = self.executable("cut")
        with open(launcher, "rb") as f, open(cut, "wb") as out:
            out.write(f.read()[:-1])
        unusable = self.payload_like_the_demo("no-yap.zip", leave_out=["Yap.zip"])
        with_unusable = self.executable("with-unusable")
        self.assertEqual(self.bundle(unusable, with_unusable, "--no-check")[0], 0)
        cases = [
            ("bundle cut short", cut, "end in no payload trailer"),
            ("bundled payload without Yap.zip", with_unusable, 'needs: "Yap.zip"'),
            # The tool's own file holds the frame's signatures as constants,
            # but no frame.
            ("executable without a payload", program("orvane-zip"),
             "carries no payload, neither appended nor built in"),
        ]
        for label, path, message in cases:
            with self.subTest(label):
                code, _, err = self.check_payload(path)
                self.assertEqual(code, 1, err)
                self.assertTrue(err.startswith("EPayloadError: "), err)
                self.assertIn(message, err)


class RefusedPayload(BundleCase):
    def test_a_payload_the_launcher_could_not_use_is_not_bundled(self):
        with zipfile.ZipFile(ARGS.payload) as demo:
            dictionary = demo.read("dictheo.zip")
        cases = [
            ("archive comment", {"comment": b"a comment"}, "is not a zip archive the launcher"),
            ("no Yap.zip", {"leave_out": ["Yap.zip"]}, 'needs: "Yap.zip"'),
            ("no orvane.exe nor dictheo.zip", {"leave_out": ["orvane.exe", "dictheo.zip"]},
             'needs: "orvane.exe", "dictheo.zip"'),
            ("dictionary cut short", {"leave_out": ["dictheo.zip"],
                                      "extra": {"dictheo.zip": dictionary[:-30]}},
             'The "dictheo.zip" inside the payload'),
        ]
        for label, change, message in cases:
            with self.subTest(label):
                payload = self.payload_like_the_demo(label.replace(" ", "-") + ".zip", **change)
                output = self.executable("refused")
                code, err = self.bundle(payload, output)
                self.assertEqual(code, 1, err)
                self.assertEqual(len(err.strip().split("\n")), 1, err)
                self.assertTrue(err.startswith("EPayloadError: "), err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(output))
                code, err = self.bundle(payload, output, "--no-check")
                self.assertEqual(code, 0, "--no-check bundles it all the same: " + err)
                os.remove(output)


    def test_a_payload_with_a_damaged_entry_is_not_bundled(self):
        payload = self.payload_like_the_demo("damaged-entry.zip")
        with zipfile.ZipFile(payload) as z:
            info = z.getinfo("brindle.dll")
        with open(payload, "r+b") as f:
            f.seek(info.header_offset + 26)
            name_length, extra_length = struct.unpack("<HH", f.read(4))
            f.seek(info.header_offset + 30 + name_length + extra_length + info.compress_size // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        code, err = self.bundle(payload, self.executable("refused"))
        self.assertEqual(code, 1, err)
        self.assertIn("cannot be unpacked by the launcher", err)
        self.assertIn("brindle.dll", err)


if __name__ == "__main__":
    main(extra_options=[("--payload", str, None, "the demo payload the launcher carries")])
