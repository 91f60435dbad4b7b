#!/usr/bin/env python3
"""The Windows launcher's icon and version resource, read back with wrestool
(icoutils): the launcher as built by default (the project's version, no
icon), one built with an icon, a version and a product name, and both after
`orvane-zip bundle`, which must keep them. The icon read back is the .ico
file the build was given, byte for byte.

Exits with 77 (skipped) when wrestool is missing.

Usage: resources_e2e.py --bin DIR --icon TEST.ico --project-version X.Y.Z
                        --windows --runner WINE [unittest args]
"""
import re
import shutil
import struct
import subprocess
import sys

from bundle_e2e import BundleCase
from e2e_support import ARGS, main, program

SKIPPED = 77
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def resource(launcher, kind):
    """The raw resources of one type (empty: none)."""
    return subprocess.run(["wrestool", "-x", "--raw", "-t%d" % kind, launcher], check=True,
                          capture_output=True).stdout


def version_of(launcher):
    """(file version numbers, {string name: value}) of the version resource."""
    blob = resource(launcher, RT_VERSION)
    fixed = blob.find(struct.pack("<I", FIXED_FILE_INFO_SIGNATURE))
    if fixed < 0:
        return None, {}
    high, low = struct.unpack_from("<II", blob, fixed + 8)
    numbers = (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    text = blob.decode("utf-16-le", errors="replace")
    strings = {name: value for name, value in
               re.findall(r"(FileVersion|ProductName|ProductVersion|OriginalFilename)\x00+"
                          r"([^\x00]*)\x00", text)}
    return numbers, strings


class LauncherResources(BundleCase):
    def bundled(self, launcher, name):
        output = self.executable(name)
        code, err = self.bundle(ARGS.payload, output, launcher=launcher)
        self.assertEqual(code, 0, err)
        return output

    def both_ways(self, name):
        """The built launcher and a bundle of it."""
        launcher = program(name)
        return [(name, launcher), (name + " bundled", self.bundled(launcher, name + "-bundled"))]

    def test_by_default_the_launcher_has_the_projects_version_and_no_icon(self):
        expected = tuple(int(n) for n in (ARGS.project_version.split(".") + ["0"] * 4)[:4])
        dotted = ".".join(str(n) for n in expected)
        for label, launcher in self.both_ways("orvane-launcher"):
            with self.subTest(label):
                numbers, strings = version_of(launcher)
                self.assertEqual(numbers, expected)
                self.assertEqual(strings.get("FileVersion"), dotted)
                self.assertEqual(strings.get("ProductVersion"), dotted)
                self.assertEqual(strings.get("ProductName"), "Orvane")
                self.assertEqual(resource(launcher, RT_GROUP_ICON), b"")

    def test_a_launcher_built_with_icon_version_and_name_carries_them(self):
        with open(ARGS.icon, "rb") as f:
            icon = f.read()
        for label, launcher in self.both_ways("orvane-launcher-branded"):
            with self.subTest(label):
                numbers, strings = version_of(launcher)
                self.assertEqual(numbers, (1, 2, 3, 4))
                self.assertEqual(strings.get("FileVersion"), "1.2.3.4")
                self.assertEqual(strings.get("ProductName"), 'Test "Branded" Product')
                self.assertEqual(strings.get("OriginalFilename"), "orvane-launcher-branded.exe")
                # The fixture holds one image, behind its 6-byte header and
                # 16-byte directory entry; the group names it as icon 1.
                self.assertEqual(resource(launcher, RT_ICON), icon[22:])
                group = resource(launcher, RT_GROUP_ICON)
                self.assertEqual(group[:6], icon[:6])
                self.assertEqual(group[6:18], icon[6:18], "size, colours, planes, bits, bytes")
                self.assertEqual(struct.unpack_from("<H", group, 18)[0], 1)

if __name__ == "__main__":
    if not shutil.which("wrestool"):
        print("resources_e2e.py: wrestool (icoutils) is missing; skipped")
        sys.exit(SKIPPED)
    main(extra_options=[("--icon", str, None, "the icon the branded launcher was built with"),
                        ("--project-version", str, None, "the project's version"),
                        ("--payload", str, None, "a payload to bundle")])
