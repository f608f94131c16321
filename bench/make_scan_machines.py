#!/usr/bin/env python3
"""Writes the machines of the scan benchmark: examples/full.json (a disk with findings for every
optional scan, loaded modules, a boot configuration and start options) with its disk repeated.

    python3 bench/make_scan_machines.py OUTPUT_FOLDER

scan_N.json has N disks (hard disks 0 to N-1, DR numbers equal), all on the same image; scan_0.json
has none, so that its scan costs only the 16 x 256 device probes and the optional scans of the
system.
"""
import copy
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(ROOT, "examples", "full.json")) as f:
        full = json.load(f)
    disk = full["disks"][0]
    disk["image"] = os.path.join(ROOT, "examples", disk["image"])
    for count in (0, 1, 2, 4, 8, 16):
        machine = copy.deepcopy(full)
        machine["note"] = f"{count} disks like that of examples/full.json"
        machine["disks"] = []
        for number in range(count):
            copy_of_disk = copy.deepcopy(disk)
            copy_of_disk["hardDisk"] = number
            copy_of_disk["dr"] = number
            machine["disks"].append(copy_of_disk)
        with open(os.path.join(out, f"scan_{count}.json"), "w") as f:
            json.dump(machine, f, indent=1)


if __name__ == "__main__":
    main()
