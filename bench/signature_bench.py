#!/usr/bin/env python3
"""What checking the signatures of boot files costs, against osslsigncode verify on each in turn.

The files: the EFI loaders that scripts/fetch-efi-samples downloads (build/efi-samples: shim signed
twice, GRUB, MokManager, fallback, fwupd, systemd-boot and its stub, HashTool; x64 and ARM64).
Best of N runs each:
  - osslsigncode verify -in FILE, for every file in turn (whatever it concludes: bookworm's 2.5
    refuses shim's two entries, and unsigned files);
  - authenticode_verdicts over all the files in one process: every signature checked against the
    two Microsoft UEFI CAs given as anchors, then again for the verdict against the built-in db
    and revocation list (each file's image hashed twice for it, and its whole file once).

Usage: bench/signature_bench.py TOOL SAMPLES FIXTURES [RUNS]
  e.g. bench/signature_bench.py build/linux/tests/authenticode_verdicts build/efi-samples tests/fixtures
"""
import glob
import os
import subprocess
import sys
import time

TOOL, SAMPLES, FIXTURES = (os.path.abspath(a) for a in sys.argv[1:4])
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 7


def best(commands):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        for command in commands:
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


files = sorted(glob.glob(os.path.join(SAMPLES, "*.efi*")))  # the loaders, not the firmware variable store
size = sum(os.path.getsize(f) for f in files)
anchors = ["--anchor", os.path.join(FIXTURES, "certs", "MicCorUEFCA2011_2011-06-27.der"),
           "--anchor", os.path.join(FIXTURES, "certs", "microsoft_uefi_ca_2023.der")]
print(f"{len(files)} files, {size / 1e6:.1f} MB; best of {RUNS} runs")
theirs = best([["osslsigncode", "verify", "-in", f] for f in files])
ours = best([[TOOL, *anchors, *files]])
print(f"  osslsigncode verify, each in turn: {theirs * 1000:7.1f} ms")
print(f"  authenticode_verdicts, all:        {ours * 1000:7.1f} ms = {ours / theirs:.2f} of osslsigncode's")
