#!/usr/bin/env python3
"""Checks the resources each Windows exe carries, as Explorer and the loader read them.

- The manifest: its trustInfo in the v2 namespace (Windows XP before Service Pack 3 refuses to start
  an exe whose trustInfo is in the v3 namespace), and the execution level each exe asks for: only
  Kestrel.exe, which opens the raw disks, asks for administrator rights.
- The icon (group 100): the images 16, 24, 32, 48, 85 and 256 pixels wide.
- The version block: OriginalFilename is the exe's own name, InternalName and LegalCopyright are
  there, FileVersion and ProductVersion are the program's version.

Usage: check_resources.py EXE...    exit 1 on any finding
"""

import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_imports import PeError, PeImage  # noqa: E402

RT_ICON_GROUP, RT_VERSION, RT_MANIFEST = 14, 16, 24
VERSION = "1.1.1"
ICON_SIZES = [16, 24, 32, 48, 85, 256]
# The execution level and the internal name each exe must have.
EXES = {
    "Kestrel.exe": ("requireAdministrator", "Kestrel"),
    "KestrelDemo.exe": ("asInvoker", "KestrelDemo"),
    "kestrel-console.exe": ("asInvoker", "kestrel-console"),
}
TRUST_V2 = "urn:schemas-microsoft-com:asm.v2"
TRUST_V3 = "urn:schemas-microsoft-com:asm.v3"


def resources(image):
    """{(type, name): bytes} of the first language of every resource (ids only)."""
    rva, size = image.directory(2)
    if not rva or not size:
        return {}
    found = {}

    def entries(offset):
        named, ids = image.unpack_rva("<HH", rva + offset + 12)
        for k in range(named + ids):
            name, target = image.unpack_rva("<II", rva + offset + 16 + 8 * k)
            yield name, target

    for type_id, type_target in entries(0):
        if type_id & 0x80000000 or not type_target & 0x80000000:
            continue
        for name_id, name_target in entries(type_target & 0x7FFFFFFF):
            if name_id & 0x80000000 or not name_target & 0x80000000:
                continue
            for _, leaf in entries(name_target & 0x7FFFFFFF):
                data_rva, data_size = image.unpack_rva("<II", rva + leaf)
                start = image.offset_of(data_rva)
                found[(type_id, name_id)] = image.data[start:start + data_size]
                break
    return found


def version_strings(block):
    """The string values of a version block, {key: value}."""
    strings = {}

    def walk(offset, end, depth):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, offset)
            if length == 0:
                return
            key_end = offset + 6
            while key_end + 1 < len(block) and block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[offset + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if kind == 1 and depth >= 3 and value_length:
                strings[key] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            children = value + (2 * value_length if kind == 1 else value_length)
            children = (children + 3) & ~3
            walk(children, offset + length, depth + 1)
            offset = (offset + length + 3) & ~3

    walk(0, len(block), 0)
    return strings


def check(exe):
    name = os.path.basename(exe)
    if name not in EXES:
        return [f"{name} is none of {', '.join(EXES)}"]
    level, internal = EXES[name]
    found = resources(PeImage(exe))
    findings = []

    manifest = found.get((RT_MANIFEST, 1))
    if manifest is None:
        findings.append("no manifest (RT_MANIFEST 1)")
    else:
        root = ElementTree.fromstring(manifest)
        if root.find(f"{{{TRUST_V3}}}trustInfo") is not None:
            findings.append("trustInfo is in the v3 namespace, which Windows XP before SP3 refuses")
        levels = [e.get("level") for e in root.iter(f"{{{TRUST_V2}}}requestedExecutionLevel")]
        if levels != [level]:
            findings.append(f"execution level {levels} in the v2 trustInfo, expected [{level!r}]")

    group = found.get((RT_ICON_GROUP, 100))
    if group is None:
        findings.append("no icon group 100")
    else:
        (count,) = struct.unpack_from("<H", group, 4)
        sizes = sorted((group[6 + 14 * k] or 256) for k in range(count))
        if sizes != ICON_SIZES:
            findings.append(f"icon sizes {sizes}, expected {ICON_SIZES}")

    block = found.get((RT_VERSION, 1))
    strings = version_strings(block) if block else {}
    expected = {"OriginalFilename": name, "InternalName": internal, "FileVersion": VERSION,
                "ProductVersion": VERSION, "ProductName": "Kestrel"}
    for key, value in expected.items():
        if strings.get(key) != value:
            findings.append(f"version {key} is {strings.get(key)!r}, expected {value!r}")
    if "Kestrel" not in strings.get("LegalCopyright", ""):
        findings.append(f"version LegalCopyright is {strings.get('LegalCopyright')!r}")
    return findings


def main(argv):
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failed = 0
    for exe in argv:
        try:
            findings = check(exe)
        except (OSError, PeError, ElementTree.ParseError) as error:
            findings = [f"cannot be read: {error}"]
        if findings:
            failed += 1
            print(f"FAILED: {exe}")
            for finding in findings:
                print(f"  {finding}")
        else:
            print(f"ok: {exe}")
    print(f"{len(argv) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
