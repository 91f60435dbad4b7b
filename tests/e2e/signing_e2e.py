#!/usr/bin/env python3
"""End-to-end tests of signing a launcher with osslsigncode, which writes the
certificate table as Windows' signtool does, with a throwaway certificate
that openssl makes and that verify is told to trust (-CAfile).

Bundle, then sign: the signature verifies, check-payload names the bundled
payload, and the launcher runs it. A byte of the payload changed after
signing: check-payload and the launcher (exit 217, nothing made in the
temporary folder) refuse it. Sign, then bundle: bundle says it removed the
signature, the output verifies as unsigned (not as broken), and signed again
it verifies and runs the bundled payload.

Under Wine (--windows --runner WINE) the launcher is the built .exe and runs.
Natively it is a small PE file made here, with the demo payload built in as
the launcher's build frames it: everything but running it is checked.

Exits with 77 (skipped) when osslsigncode or openssl is missing.

Usage: signing_e2e.py --bin DIR --payload DEMO-PAYLOAD.zip [--windows --runner WINE]
                      [unittest args]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from bundle_e2e import MARKER, BundleCase
from e2e_support import ARGS, main, program, system_path

SKIPPED = 77
NOTICE = "signature removed; sign the bundled file"


def small_pe(built_in):
    """A PE32 file with one section that holds `built_in` framed as the
    launcher's build frames its payload. Its length is odd on purpose: a
    signer pads it."""
    data = b"ORVBUILT" + struct.pack("<I", len(built_in)) + built_in + b"ORVBUEND" + b"\x01"
    headers_size, pe_at, optional_size = 0x200, 0x40, 224
    header = bytearray(headers_size)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, pe_at)
    # Signature, then the COFF header: i386, one section, executable image.
    struct.pack_into("<4sHHIIIHH", header, pe_at, b"PE\0\0", 0x14C, 1, 0, 0, 0, optional_size,
                     0x0102)
    optional = pe_at + 24
    struct.pack_into("<H", header, optional, 0x10B)
    struct.pack_into("<I", header, optional + 16, 0x1000)        # AddressOfEntryPoint
    struct.pack_into("<I", header, optional + 28, 0x400000)      # ImageBase
    struct.pack_into("<II", header, optional + 32, 0x1000, 0x200)  # section, file alignment
    struct.pack_into("<H", header, optional + 40, 4)             # MajorOperatingSystemVersion
    struct.pack_into("<H", header, optional + 48, 4)             # MajorSubsystemVersion
    image_size = 0x1000 + (len(data) + 0xFFF) // 0x1000 * 0x1000
    struct.pack_into("<II", header, optional + 56, image_size, headers_size)
    struct.pack_into("<H", header, optional + 68, 2)             # Windows GUI
    struct.pack_into("<I", header, optional + 92, 16)            # NumberOfRvaAndSizes
    section = optional + optional_size
    struct.pack_into("<8sIIIIIIHHI", header, section, b".rdata", len(data), 0x1000, len(data),
                     headers_size, 0, 0, 0, 0, 0x40000040)
    return bytes(header) + data


class SigningCase(BundleCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="orvane-signing-")
        cls.certificate = os.path.join(cls.keys, "certificate.pem")
        cls.key = os.path.join(cls.keys, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Orvane throwaway test signer",
                        "-addext", "extendedKeyUsage=codeSigning",
                        "-keyout", cls.key, "-out", cls.certificate],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        super().setUp()
        if ARGS.windows:
            self.launcher_file = program("orvane-launcher")
        else:
            self.launcher_file = self.path("small-launcher.exe")
            with open(ARGS.payload, "rb") as f, open(self.launcher_file, "wb") as out:
                out.write(small_pe(f.read()))

    def sign(self, unsigned, signed, *options):
        result = subprocess.run(["osslsigncode", "sign", *options, "-certs", self.certificate,
                                 "-key", self.key, "-n", "Orvane", "-in", unsigned,
                                 "-out", signed], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def verify(self, path):
        """(exit status, output) of osslsigncode verify, trusting the test's certificate."""
        result = subprocess.run(["osslsigncode", "verify", "-CAfile", self.certificate,
                                 "-in", path], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def bundle_onto(self, launcher, payload, output):
        code, err = self.bundle(payload, output, launcher=launcher)
        self.assertEqual(code, 0, err)
        return err

    def marked_payload(self):
        return self.payload_like_the_demo("marked.zip", {MARKER: b"signed and bundled\n"})

    def assert_runs_the_marked_payload(self, launcher):
        if not ARGS.windows:
            return  # the small PE file is no program
        self.assertEqual(self.run_launcher(launcher=launcher), 0, self.stderr)
        self.assertIn(MARKER, self.record().entries)


class BundleThenSign(SigningCase):
    def signed_bundle(self):
        payload = self.marked_payload()
        self.bundle_onto(self.launcher_file, payload, self.path("bundled.exe"))
        self.sign(self.path("bundled.exe"), self.path("signed.exe"))
        return payload, self.path("signed.exe")

    def test_the_signed_bundle_verifies_and_runs_its_payload(self):
        payload, signed = self.signed_bundle()
        code, output = self.verify(signed)
        self.assertEqual(code, 0, output)
        code, out, err = self.check_payload(signed)
        self.assertEqual((code, err), (0, ""))
        # The small PE made here has no slot for the payload's facts.
        self.assertEqual(out, self.summary_of("appended payload", payload, carried=ARGS.windows))
        self.assert_runs_the_marked_payload(signed)

    def test_a_payload_byte_changed_after_signing_is_refused(self):
        payload, signed = self.signed_bundle()
        data = bytearray(self.read(signed))
        table_at = struct.unpack_from("<I", data, self.certificate_entry(data))[0]
        trailer_at = data.rfind(b"ORVPAYL1", 0, table_at) - 12
        payload_size = struct.unpack_from("<Q", data, trailer_at)[0]
        self.assertEqual(payload_size, os.path.getsize(payload))
        data[trailer_at - payload_size // 2] ^= 0x01
        damaged = self.path("damaged.exe")
        with open(damaged, "wb") as f:
            f.write(data)
        self.assertNotEqual(self.verify(damaged)[0], 0, "the signature no longer matches")
        code, _, err = self.check_payload(damaged)
        self.assertEqual(code, 1, err)
        self.assertIn("is damaged: its CRC-32 is", err)
        if ARGS.windows:
            self.assertEqual(self.run_launcher(launcher=damaged), 217, self.stderr)
            self.assertIn("EPayloadError : ", self.failure_boxes()[0])
            self.assertEqual(os.listdir(self.temp), [], "nothing is made in TEMP")
            self.assertFalse(os.path.exists(self.record_path))

    @staticmethod
    def certificate_entry(pe):
        optional = struct.unpack_from("<I", pe, 0x3C)[0] + 24
        wide = struct.unpack_from("<H", pe, optional)[0] == 0x20B
        return optional + (112 if wide else 96) + 4 * 8


class SignThenBundle(SigningCase):
    def test_bundling_a_signed_launcher_unsigns_it_and_it_can_be_signed_again(self):
        self.sign(self.launcher_file, self.path("signed-launcher.exe"))
        self.assertEqual(self.verify(self.path("signed-launcher.exe"))[0], 0)
        payload = self.marked_payload()
        notice = self.bundle_onto(self.path("signed-launcher.exe"), payload,
                                  self.path("bundled.exe"))
        self.assertEqual(notice, NOTICE + "\n")
        code, output = self.verify(self.path("bundled.exe"))
        self.assertNotEqual(code, 0)
        self.assertIn("No signature found", output, "unsigned, not a broken signature")
        self.assertNotIn("not at the end of the file", output)
        code, out, err = self.check_payload(self.path("bundled.exe"))
        self.assertEqual((code, out, err),
                         (0, self.summary_of("appended payload", payload, carried=ARGS.windows), ""))

        self.sign(self.path("bundled.exe"), self.path("signed-again.exe"))
        code, output = self.verify(self.path("signed-again.exe"))
        self.assertEqual(code, 0, output)
        self.assert_runs_the_marked_payload(self.path("signed-again.exe"))


class CheckPayloadOfALauncher(SigningCase):
    def test_figures_name_the_payload_the_launcher_would_run(self):
        payload = self.marked_payload()
        self.bundle_onto(self.launcher_file, payload, self.path("bundled.exe"))
        self.sign(self.path("bundled.exe"), self.path("signed.exe"))
        self.sign(self.launcher_file, self.path("signed-launcher.exe"))
        # A second signature nested in the first: the table grows, still last.
        self.sign(self.path("signed.exe"), self.path("nested.exe"), "-nest")
        cases = [
            ("built in", self.launcher_file, "built-in payload", ARGS.payload),
            ("built in, signed", self.path("signed-launcher.exe"), "built-in payload",
             ARGS.payload),
            ("bundled", self.path("bundled.exe"), "appended payload", payload),
            ("bundled, signed", self.path("signed.exe"), "appended payload", payload),
            ("bundled, signed twice", self.path("nested.exe"), "appended payload", payload),
        ]
        for label, launcher, source, expected in cases:
            with self.subTest(label):
                code, out, err = self.check_payload(launcher)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out, self.summary_of(source, expected, carried=ARGS.windows))


if __name__ == "__main__":
    if not (shutil.which("osslsigncode") and shutil.which("openssl")):
        print("signing_e2e.py: osslsigncode or openssl is missing; skipped")
        sys.exit(SKIPPED)
    main(extra_options=[("--payload", str, None, "the demo payload the launcher carries")])
