#!/usr/bin/env python3
"""Writes the UEFI demo machine: a GPT disk whose EFI system partition (FAT32) holds a Windows-like
boot folder, and a description in which the running system's file system does not show one of its
files, as a filter-driver bootkit would hide it.

The image is made here, each time, with sgdisk (gdisk), mkfs.fat (dosfstools) and mcopy (mtools);
the loaders are small PE images of our own (they run nothing). Nothing large is kept in the
repository.

Run: python3 examples/make_uefi_example.py [FOLDER]
     then: kestrel --machine FOLDER/uefi.json -R        (FOLDER defaults to examples/)
"""
import json
import os
import shutil
import struct
import subprocess
import sys

MIB = 1 << 20

MACHINES = {"x64": 0x8664, "x86": 0x014C, "arm64": 0xAA64, "arm": 0x01C2}


def pe_image(payload_size, machine="x64", subsystem=10, seed=0):
    """A small but well-formed PE image: DOS header, PE header, a PE32+ (or PE32) optional header
    with 16 directories, one code section holding `payload_size` bytes of a pattern made from
    `seed`. No certificate table."""
    pe32plus = machine in ("x64", "arm64")
    file_align, section_align = 0x200, 0x1000
    raw = (payload_size + file_align - 1) // file_align * file_align
    optional_size = (112 if pe32plus else 96) + 16 * 8
    headers = 0x200
    data = bytearray(headers)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x80)
    struct.pack_into("<4sHHIIIHH", data, 0x80, b"PE\0\0", MACHINES[machine], 1, 0, 0, 0, optional_size,
                     0x0022 if pe32plus else 0x0102)
    opt = 0x98
    image_size = section_align + (raw + section_align - 1) // section_align * section_align
    if pe32plus:
        struct.pack_into("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", data, opt, 0x20B, 14, 0, raw, 0, 0, section_align,
                         section_align, 0, section_align, file_align, 0, 0, 0, 0, 0, 0, 0, image_size, headers, 0,
                         subsystem, 0, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        struct.pack_into("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", data, opt, 0x10B, 14, 0, raw, 0, 0, section_align,
                         section_align, section_align, 0, section_align, file_align, 0, 0, 0, 0, 0, 0, 0, image_size,
                         headers, 0, subsystem, 0, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    section = opt + optional_size
    struct.pack_into("<8sIIIIIIHHI", data, section, b".text", payload_size, section_align, raw, headers, 0, 0, 0, 0,
                     0x60000020)
    pattern = bytes((seed * 37 + i * 11) & 0xFF for i in range(251))
    body = (pattern * (raw // len(pattern) + 1))[:payload_size]
    return bytes(data) + body + bytes(raw - payload_size)


def blob(size, seed):
    pattern = bytes((seed * 101 + i * 7) & 0xFF for i in range(241))
    return (pattern * (size // len(pattern) + 1))[:size]


# The ESP: (path, bytes, shown by the running system's file system).
def esp_files():
    return [
        ("EFI/Boot/bootx64.efi", pe_image(96 * 1024, seed=1), True),
        ("EFI/Microsoft/Boot/bootmgfw.efi", pe_image(1536 * 1024, seed=2), True),
        ("EFI/Microsoft/Boot/bootmgr.efi", pe_image(1400 * 1024, seed=3), True),
        ("EFI/Microsoft/Boot/memtest.efi", pe_image(1200 * 1024, seed=4), True),
        ("EFI/Microsoft/Boot/BCD", blob(32 * 1024, 5), True),
        ("EFI/Microsoft/Boot/BOOTSTAT.DAT", blob(64 * 1024, 6), True),
        ("EFI/Microsoft/Boot/en-US/bootmgfw.efi.mui", pe_image(80 * 1024, subsystem=2, seed=7), True),
        ("EFI/Microsoft/Boot/Fonts/segmono_boot.ttf", blob(48 * 1024, 8), True),
        ("EFI/Microsoft/Recovery/BCD", blob(24 * 1024, 9), True),
        # What a filter driver keeps from the running system's sight.
        ("EFI/Microsoft/Boot/sysboot.efi", pe_image(24 * 1024, seed=10), False),
    ]


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_gpt_fat32_disk(image, files, disk_mib=48, esp_mib=40):
    """A GPT disk of `disk_mib` MiB: partition 1 the ESP (FAT32, `esp_mib` MiB from 1 MiB),
    partition 2 a basic data partition on the rest. `files`: (path with /, bytes)."""
    with open(image, "wb") as out:
        out.truncate(disk_mib * MIB)
    run("sgdisk", "--clear", f"--new=1:2048:+{esp_mib}M", "--typecode=1:EF00", "--change-name=1:EFI system partition",
        "--new=2:0:0", "--typecode=2:0700", image)
    run("mkfs.fat", "-F", "32", "-s", "1", "-n", "ESP", "--offset", "2048", image, str(esp_mib * 1024))
    target = f"{image}@@{MIB}"
    folders = sorted({os.path.dirname(path) for path, _ in files if os.path.dirname(path)})
    made = set()
    for folder in folders:
        parts = folder.split("/")
        for k in range(1, len(parts) + 1):
            part = "/".join(parts[:k])
            if part not in made:
                run("mmd", "-i", target, "::/" + part)
                made.add(part)
    staging = image + ".staging"
    for path, data in files:
        with open(staging, "wb") as out:
            out.write(data)
        run("mcopy", "-i", target, staging, "::/" + path)
    os.remove(staging)
    return {"espStart": MIB, "espLength": esp_mib * MIB, "diskBytes": disk_mib * MIB}


def main():
    folder = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
    images = os.path.join(folder, "images")
    shown_root = os.path.join(images, "uefi_esp")
    os.makedirs(images, exist_ok=True)
    shutil.rmtree(shown_root, ignore_errors=True)
    files = esp_files()
    image = os.path.join(images, "uefi.img")
    layout = make_gpt_fat32_disk(image, [(path, data) for path, data, _ in files])

    described = []
    for path, data, shown in files:
        if not shown:
            continue
        host = os.path.join(shown_root, *path.split("/"))
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as out:
            out.write(data)
        described.append({
            "path": "\\Device\\Harddisk0\\Partition1\\" + path.replace("/", "\\"),
            "image": os.path.relpath(host, folder),
        })
    machine = {
        "version": 1,
        "note": "A UEFI machine: a GPT disk whose EFI system partition holds Windows' boot files and one "
                "more loader, \\EFI\\Microsoft\\Boot\\sysboot.efi, that the running system's file system "
                "does not show. Its loaders are small unsigned images of our own, which firmware with "
                "Microsoft's keys would not run: the scan says so too. Made by examples/make_uefi_example.py.",
        "os": {"major": 10, "minor": 0, "build": 19045, "servicePack": ""},
        "clock": "2026-12-13 10:00:00",
        "disks": [{
            "hardDisk": 0, "dr": 0, "image": "images/uefi.img",
            "storage": {"vendor": "KESTREL ", "product": "UEFI DEMO DISK", "revision": "1.0"},
            "partitions": [
                {"type": 0xEF, "start": layout["espStart"], "length": layout["espLength"]},
                {"type": 0x07, "start": layout["espStart"] + layout["espLength"]},
            ],
        }],
        "files": described,
    }
    with open(os.path.join(folder, "uefi.json"), "w") as out:
        json.dump(machine, out, indent=2)
        out.write("\n")
    print(os.path.join(folder, "uefi.json"))


if __name__ == "__main__":
    main()
