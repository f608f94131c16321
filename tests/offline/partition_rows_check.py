#!/usr/bin/env python3
"""Checks the partition rows of a Kestrel JSON report against the partitioning tools' own listings.

usage: partition_rows_check.py REPORT.json SFDISK_DUMP SGDISK_PRINT

SFDISK_DUMP is what `sfdisk -d IMAGE` printed (empty when the image has no partition table),
SGDISK_PRINT what `sgdisk -p IMAGE` printed. The partitions that the report lists as the system's
(source "listed") of its first disk must be, in order, the partitions of the dump: for an MBR the
primary slots other than extended ones, then the logical partitions; for a GPT its entries. Their
sizes must be the dump's sector counts, their types the slot's type byte or the GPT type's name;
for a GPT, sgdisk's start and end sectors give the same sizes. Exit status 0 when all agree.
"""
import json
import re
import sys

GPT_NAMES = {
    "C12A7328-F81F-11D2-BA4B-00A0C93EC93B": "EFI system",
    "E3C9E316-0B5C-4DB8-817D-F92DF00215AE": "Microsoft reserved",
    "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7": "Microsoft basic data",
    "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC": "Windows recovery",
    "0FC63DAF-8483-4772-8E79-3D69D8477DE4": "Linux filesystem",
    "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F": "Linux swap",
}
# The containers of logical partitions; 0x85 (Linux extended) is a partition of its own to Windows.
EXTENDED = {0x05, 0x0F}


def main():
    report_path, sfdisk_path, sgdisk_path = sys.argv[1:4]
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    listed = [p for p in report["disks"][0]["partitions"] if p["source"] == "listed"]
    with open(sfdisk_path, encoding="utf-8") as f:
        dump = f.read()
    label = re.search(r"^label: (\w+)", dump, re.M)
    expected = []  # (sectors, type byte, type text or None, bootable)
    for line in dump.splitlines():
        m = re.match(r"^\S+ : (.*)$", line)
        if not m:
            continue
        fields = dict(re.findall(r"(\w+)=\s*(\"[^\"]*\"|[^,]+)", m.group(1)))
        sectors = int(fields["size"])
        if label and label.group(1) == "gpt":
            guid = fields["type"].upper()
            bootable = "LegacyBIOSBootable" in fields.get("attrs", "")
            expected.append((sectors, 0, GPT_NAMES.get(guid, "GPT type " + guid), bootable))
        else:
            byte = int(fields["type"], 16)
            if byte in EXTENDED:
                continue
            expected.append((sectors, byte, None, "bootable" in m.group(1)))
    problems = []
    if len(listed) != len(expected):
        problems.append(f"{len(listed)} partitions listed, sfdisk -d has {len(expected)}")
    for i, (row, (sectors, byte, text, bootable)) in enumerate(zip(listed, expected), start=1):
        if row["number"] != i:
            problems.append(f"row {i} is numbered {row['number']}")
        if row["size"]["bytes"] != sectors * 512:
            problems.append(f"Partition{i}: {row['size']['bytes']} bytes, sfdisk -d says {sectors} sectors")
        if row["type"]["byte"] != byte:
            problems.append(f"Partition{i}: type byte {row['type']['byte']:#x}, sfdisk -d says {byte:#x}")
        if text is not None and row["type"]["text"] != text:
            problems.append(f"Partition{i}: type {row['type']['text']!r}, expected {text!r}")
        if row["bootable"] != bootable:
            problems.append(f"Partition{i}: bootable {row['bootable']}, sfdisk -d says {bootable}")
    if label and label.group(1) == "gpt":
        with open(sgdisk_path, encoding="utf-8") as f:
            rows = re.findall(r"^\s+(\d+)\s+(\d+)\s+(\d+)\s", f.read(), re.M)
        if len(rows) != len(listed):
            problems.append(f"{len(listed)} partitions listed, sgdisk -p has {len(rows)}")
        for row, (_, start, end) in zip(listed, rows):
            if row["size"]["bytes"] != (int(end) - int(start) + 1) * 512:
                problems.append(f"{row['devicePath']}: {row['size']['bytes']} bytes, sgdisk -p says {start} to {end}")
    for problem in problems:
        print(f"{report_path}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
