#!/usr/bin/env python3
"""What the UEFI block of a report scan costs, against sha256sum over the same files.

An EFI system partition of about 40 files and 30 MB (loaders, libraries, fonts, resources, as a
Windows ESP holds them) is made with the demo's builder; then, best of N runs each:
  - sha256sum over the 40 files, as plain files of the host;
  - kestrel -R on the disk image, with and without --no-uefi: the difference is the UEFI block;
  - the same on a described machine whose file-system view shows every file (so every file is also
    read through the view and compared).

Usage: bench/uefi_bench.py KESTREL [RUNS]      (build first: cmake --build --preset linux)
"""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("make_uefi_example",
                                              os.path.join(HERE, "..", "examples", "make_uefi_example.py"))
example = importlib.util.module_from_spec(found)
found.loader.exec_module(example)

KESTREL = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 9


def esp_files():
    files = []
    big = [("bootmgfw.efi", 2600), ("bootmgr.efi", 2500), ("memtest.efi", 1500), ("SecureBootRecovery.efi", 400)]
    for name, kib in big:
        files.append((f"EFI/Microsoft/Boot/{name}", example.pe_image(kib * 1024, seed=len(files))))
    for k in range(14):
        files.append((f"EFI/Microsoft/Boot/kd_02_{k:04x}.dll", example.pe_image(300 * 1024, seed=len(files))))
    for lang in ["en-US", "de-DE", "fr-FR", "es-ES", "it-IT", "ja-JP", "zh-CN", "ru-RU"]:
        files.append((f"EFI/Microsoft/Boot/{lang}/bootmgfw.efi.mui", example.pe_image(90 * 1024, subsystem=2, seed=len(files))))
    for k in range(10):
        files.append((f"EFI/Microsoft/Boot/Fonts/font{k}.ttf", example.blob(1800 * 1024, len(files))))
    files.append(("EFI/Microsoft/Boot/BCD", example.blob(32 * 1024, 50)))
    files.append(("EFI/Microsoft/Boot/BOOTSTAT.DAT", example.blob(64 * 1024, 51)))
    files.append(("EFI/Boot/bootx64.efi", example.pe_image(2600 * 1024, seed=52)))
    files.append(("EFI/Microsoft/Recovery/BCD", example.blob(24 * 1024, 53)))
    return files


def best(command, cwd):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    with tempfile.TemporaryDirectory() as work:
        files = esp_files()
        image = os.path.join(work, "esp_disk.img")
        layout = example.make_gpt_fat32_disk(image, files, disk_mib=64, esp_mib=48)
        paths = []
        described = []
        for path, data in files:
            host = os.path.join(work, "files", *path.split("/"))
            os.makedirs(os.path.dirname(host), exist_ok=True)
            with open(host, "wb") as out:
                out.write(data)
            paths.append(host)
            described.append({"path": "\\Device\\Harddisk0\\Partition1\\" + path.replace("/", "\\"), "image": host})
        machine = {"version": 1, "disks": [{"image": image, "partitions": [
            {"type": 0xEF, "start": layout["espStart"], "length": layout["espLength"]}]}], "files": described}
        with open(os.path.join(work, "machine.json"), "w") as out:
            json.dump(machine, out)
        total = sum(len(data) for _, data in files)
        print(f"ESP: {len(files)} files, {total / 1e6:.1f} MB; best of {RUNS} runs")
        hash_time = best(["sha256sum", *paths], work)
        print(f"  sha256sum over the files:             {hash_time * 1000:7.1f} ms")
        quiet = ["-R", "--no-drivers", "--no-bcd", "--no-start-options"]
        for what, source in [("disk image", ["--image", image]), ("stand-in", ["--machine", "machine.json"])]:
            with_uefi = best([KESTREL, *source, *quiet], work)
            without = best([KESTREL, *source, *quiet, "--no-uefi"], work)
            block = with_uefi - without
            print(f"  {what:10s}: scan {with_uefi * 1000:7.1f} ms, without UEFI {without * 1000:7.1f} ms, "
                  f"UEFI block {block * 1000:7.1f} ms = {block / hash_time:.2f} x sha256sum")


if __name__ == "__main__":
    main()
