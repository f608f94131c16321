#!/usr/bin/env python3
"""Holds the Windows exes to the oldest Windows they claim to run on.

Reads the import directory (and the delay-load directory, should a build ever have one) of each
exe and checks every imported DLL!function against a list of allowed functions, each with the
oldest Windows that exports it. An x86 exe may import nothing newer than Windows 2000; an x64 exe
nothing newer than Windows XP x64 / Server 2003. The exe's subsystem version (the oldest Windows
its loader accepts) is held to the same line.

Usage: check_imports.py LIST.tsv EXE...        check, exit 1 on any finding
       check_imports.py --print EXE...         print the imports, one DLL!function a line
"""

import struct
import sys

# The Windows releases the list names, oldest first, with their NT version.
RELEASES = {"2000": (5, 0), "XP": (5, 1), "2003": (5, 2), "Vista": (6, 0), "7": (6, 1),
            "8": (6, 2), "8.1": (6, 3), "10": (10, 0)}
MACHINES = {0x014C: ("x86", "2000"), 0x8664: ("x64", "2003")}
TARGET_NAMES = {"2000": "Windows 2000", "2003": "Windows XP x64 / Server 2003"}


class PeError(Exception):
    pass


class PeImage:
    """The few parts of a PE file this check reads, each bounds-checked."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe_offset,) = self.unpack("<I", 0x3C)
        if self.data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe_offset + 4
        self.machine, section_count = self.unpack("<HH", coff)
        (optional_size,) = self.unpack("<H", coff + 16)
        optional = coff + 20
        (magic,) = self.unpack("<H", optional)
        if magic == 0x10B:
            self.pointer_size, (self.image_base,) = 4, self.unpack("<I", optional + 28)
            directories = optional + 96
        elif magic == 0x20B:
            self.pointer_size, (self.image_base,) = 8, self.unpack("<Q", optional + 24)
            directories = optional + 112
        else:
            raise PeError(f"unknown optional header magic {magic:#x}")
        self.subsystem_version = self.unpack("<HH", optional + 48)
        (directory_count,) = self.unpack("<I", directories - 4)
        self.directories = [self.unpack("<II", directories + 8 * i) for i in range(min(directory_count, 16))]
        self.sections = []
        table = optional + optional_size
        for i in range(section_count):
            virtual_size, virtual_address, raw_size, raw_pointer = self.unpack("<IIII", table + 40 * i + 8)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer, raw_size))

    def unpack(self, layout, offset):
        size = struct.calcsize(layout)
        if offset < 0 or offset + size > len(self.data):
            raise PeError(f"read of {size} bytes at {offset:#x} is past the end of the file")
        return struct.unpack_from(layout, self.data, offset)

    def offset_of(self, rva):
        for virtual_address, span, raw_pointer, raw_size in self.sections:
            if virtual_address <= rva < virtual_address + span:
                if rva - virtual_address >= raw_size:
                    raise PeError(f"RVA {rva:#x} lies in a section's uninitialised tail")
                return raw_pointer + rva - virtual_address
        raise PeError(f"RVA {rva:#x} is in no section")

    def unpack_rva(self, layout, rva):
        return self.unpack(layout, self.offset_of(rva))

    def text_at(self, rva):
        start = self.offset_of(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeError(f"text at RVA {rva:#x} has no terminator")
        return self.data[start:end].decode("ascii", errors="replace")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def thunk_names(self, rva):
        """The names a thunk array imports: "name" or "#ordinal"."""
        layout, ordinal_flag = ("<I", 1 << 31) if self.pointer_size == 4 else ("<Q", 1 << 63)
        names = []
        while True:
            (thunk,) = self.unpack_rva(layout, rva)
            if thunk == 0:
                return names
            if thunk & ordinal_flag:
                names.append(f"#{thunk & 0xFFFF}")
            else:
                names.append(self.text_at((thunk & 0x7FFFFFFF) + 2))  # past the 2-byte hint
            rva += self.pointer_size

    def imports(self):
        """(dll, name) of every import, ordinary and delay-loaded, in file order."""
        found = []
        rva, size = self.directory(1)
        if rva and size:
            while True:
                original_thunks, _, _, name_rva, first_thunks = self.unpack_rva("<IIIII", rva)
                if not (original_thunks or name_rva or first_thunks):
                    break
                dll = self.text_at(name_rva)
                found += [(dll, name) for name in self.thunk_names(original_thunks or first_thunks)]
                rva += 20
        rva, size = self.directory(13)
        if rva and size:
            while True:
                attributes, name_rva, _, _, name_table = self.unpack_rva("<IIIII", rva)
                if not (name_rva or name_table):
                    break
                base = 0 if attributes & 1 else self.image_base  # old records hold addresses
                dll = self.text_at(name_rva - base)
                found += [(dll, name) for name in self.thunk_names(name_table - base)]
                rva += 32
        return found


def read_list(path):
    """{(dll lower case, function): release} from the tab-separated list.

    A line is DLL, function ("#N" for an import by ordinal N), the oldest Windows that exports it,
    and an optional note, separated by tabs. Lines starting with '#' and empty lines are comments.
    """
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) not in (3, 4) or not fields[0] or not fields[1] or fields[2] not in RELEASES:
                raise PeError(f"{path}:{number}: expected DLL<tab>function<tab>one of "
                              f"{', '.join(RELEASES)}[<tab>note], got {line!r}")
            key = (fields[0].lower(), fields[1])
            if key in allowed:
                raise PeError(f"{path}:{number}: {fields[0]}!{fields[1]} is listed twice")
            allowed[key] = fields[2]
    return allowed


def check(exe, allowed):
    """The findings for one exe; empty when it passes."""
    image = PeImage(exe)
    if image.machine not in MACHINES:
        return [f"unknown machine type {image.machine:#x}"]
    arch, target = MACHINES[image.machine]
    limit = RELEASES[target]
    findings = []
    if tuple(image.subsystem_version) > limit:
        findings.append("subsystem version %d.%d is newer than %s (%d.%d)"
                        % (*image.subsystem_version, TARGET_NAMES[target], *limit))
    imports = image.imports()
    if not imports:
        findings.append("no imports found: not an exe this check can read")
    for dll, name in imports:
        release = allowed.get((dll.lower(), name))
        if release is None:
            findings.append(f"{dll}!{name} is not in the list of allowed imports")
        elif RELEASES[release] > limit:
            findings.append(f"{dll}!{name} needs Windows {release}, newer than the {arch} exe's "
                            f"oldest target, {TARGET_NAMES[target]}")
    return findings


def main(argv):
    if len(argv) >= 2 and argv[0] == "--print":
        for exe in argv[1:]:
            for dll, name in PeImage(exe).imports():
                print(f"{dll}!{name}")
        return 0
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    allowed = read_list(argv[0])
    failed = 0
    for exe in argv[1:]:
        try:
            findings = check(exe, allowed)
        except (OSError, PeError) as error:
            findings = [f"cannot be read: {error}"]
        if findings:
            failed += 1
            print(f"FAILED: {exe}")
            for finding in findings:
                print(f"  {finding}")
        else:
            print(f"ok: {exe} ({len(PeImage(exe).imports())} imports)")
    print(f"{len(argv) - 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except PeError as error:
        print(f"FAILED: {error}", file=sys.stderr)
        sys.exit(1)
