#!/usr/bin/env python3
"""Writes the machines of the scan benchmarks: examples/full.json (a disk with findings for every
optional scan, loaded modules, a boot configuration and start options) with its disk repeated, and
large descriptions for the loader.

    python3 bench/make_scan_machines.py OUTPUT_FOLDER

scan_N.json has N disks, all on the same image: up to 16 of them hard disks 0 to N-1 with DR
numbers equal; 256 of them hard disks 0 to 15 with DR numbers 0 to 15 each. scan_0.json has none,
so that its scan costs only the 16 x 256 device probes and the optional scans of the system.

load_N.json holds N list entries, a quarter each of drive files, loaded modules, values of one
registry key and subkeys of another: what the loader checks for duplicates.
"""
import copy
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def disk_numbers(count):
    if count <= 16:
        return [(number, number) for number in range(count)]
    return [(number % 16, number // 16) for number in range(count)]


def load_machine(entries):
    quarter = entries // 4
    return {
        "version": 1,
        "note": f"{entries} list entries for the loader",
        "files": [{"path": f"C:\\Windows\\system32\\drivers\\d{i}.sys", "state": "present"}
                  for i in range(quarter)],
        "modules": [{"path": f"\\SystemRoot\\system32\\drivers\\d{i}.sys", "base": 0x80000000 + i * 4096,
                     "size": 4096} for i in range(quarter)],
        "registry": {
            "\\Registry\\Machine\\System\\CurrentControlSet\\Control": {
                "values": [{"name": f"Value{i}", "type": "dword", "data": i} for i in range(quarter)],
            },
            "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements": {
                "subkeys": [f"{i:08x}" for i in range(entries - 3 * quarter)],
            },
        },
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(ROOT, "examples", "full.json")) as f:
        full = json.load(f)
    disk = full["disks"][0]
    disk["image"] = os.path.join(ROOT, "examples", disk["image"])
    for count in (0, 1, 2, 4, 8, 16, 256):
        machine = copy.deepcopy(full)
        machine["note"] = f"{count} disks like that of examples/full.json"
        machine["disks"] = []
        for hard_disk, dr in disk_numbers(count):
            copy_of_disk = copy.deepcopy(disk)
            copy_of_disk["hardDisk"] = hard_disk
            copy_of_disk["dr"] = dr
            machine["disks"].append(copy_of_disk)
        with open(os.path.join(out, f"scan_{count}.json"), "w") as f:
            json.dump(machine, f, indent=1)
    for entries in (10000, 20000, 100000):
        with open(os.path.join(out, f"load_{entries}.json"), "w") as f:
            json.dump(load_machine(entries), f, separators=(",", ":"))


if __name__ == "__main__":
    main()
