#!/usr/bin/env python3
"""Computes the rows of the standard boot code table (analysis/standard_code_rows.inc) from the
boot code that Debian ships.

    analysis/make_standard_code.py SAMPLES [OUTPUT]

SAMPLES is the folder that scripts/fetch-boot-code-samples fills. The boot sectors that mkfs.fat and
mkfs.ntfs write are made here, in a temporary folder, with the installed tools; Debian's MBR is made
by running the downloaded install-mbr on an empty image. Without OUTPUT the rows are printed.

A row names code by the SHA-256 of a range of its canonical form: the sector walked byte by byte,
where a byte at a masked position of the canonical form is kept as zero whatever it is (even
0x90), any other 0x90 is passed over, and every other byte is kept. So 0x90 bytes inserted into
the code are passed over, and a field that an installer writes (a BIOS parameter block, a sector
number, a drive number) is ignored even when it holds 0x90 bytes. The masks are given here as the
sample's own offsets; a 0x90 right before a mask joins the mask, so that the walk of an installed
copy consumes it as the walk of the sample does.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

NOP = 0x90

# name, sample (package folder and file, or a maker below), first and last byte hashed, masked
# ranges (first, last), all as offsets into the sample.
# GRUB 2: the parameter block kept from the sector it replaces, the sector of the core, the boot
# drive, and the drive check that grub-bios-setup turns into two 0x90 bytes. boot_hybrid.img keeps
# floppy code where the parameter block goes, which an ISO keeps and grub-bios-setup overwrites.
GRUB2_MASKS = [(0x03, 0x59), (0x5C, 0x63), (0x64, 0x64), (0x66, 0x67)]
GRUB_LEGACY_MASKS = [(0x03, 0x3D), (0x40, 0x41), (0x44, 0x47)]
FAT16_MASKS = [(0x03, 0x3D)]
FAT32_MASKS = [(0x03, 0x59)]
NTFS_MASKS = [(0x03, 0x53)]

ROWS = [
    ("Empty MBR Code", "zeros", 0, 439, []),
    ("GRUB 2 MBR Code", "grub-pc-bin/i386-pc/boot.img", 0, 439, GRUB2_MASKS),
    # From byte 432 on, xorriso writes the sector of the core into a hybrid ISO's MBR.
    ("GRUB 2 MBR Code", "grub-pc-bin/i386-pc/boot_hybrid.img", 0, 431, GRUB2_MASKS),
    ("GRUB Legacy MBR Code", "grub-legacy/stage1", 0, 439, GRUB_LEGACY_MASKS),
    ("SYSLINUX MBR Code", "syslinux-common/mbr.bin", 0, 439, []),
    ("SYSLINUX MBR Code", "syslinux-common/mbr_c.bin", 0, 439, []),
    ("SYSLINUX MBR Code", "syslinux-common/mbr_f.bin", 0, 439, []),
    ("SYSLINUX GPT MBR Code", "syslinux-common/gptmbr.bin", 0, 439, []),
    ("SYSLINUX GPT MBR Code", "syslinux-common/gptmbr_c.bin", 0, 439, []),
    ("SYSLINUX GPT MBR Code", "syslinux-common/gptmbr_f.bin", 0, 439, []),
    # The byte after the code (439) is the partition to boot, written by the user.
    ("SYSLINUX Alt MBR Code", "syslinux-common/altmbr.bin", 0, 438, []),
    ("SYSLINUX Alt MBR Code", "syslinux-common/altmbr_c.bin", 0, 438, []),
    ("SYSLINUX Alt MBR Code", "syslinux-common/altmbr_f.bin", 0, 438, []),
    # From byte 432 on, isohybrid writes the boot file's sector and the disk signature.
    ("isohybrid MBR Code", "isolinux/isohdpfx.bin", 0, 431, []),
    ("isohybrid MBR Code", "isolinux/isohdpfx_c.bin", 0, 431, []),
    ("isohybrid MBR Code", "isolinux/isohdpfx_f.bin", 0, 431, []),
    ("isohybrid MBR Code", "isolinux/isohdppx.bin", 0, 431, []),
    ("isohybrid MBR Code", "isolinux/isohdppx_c.bin", 0, 431, []),
    ("isohybrid MBR Code", "isolinux/isohdppx_f.bin", 0, 431, []),
    # From 0x18C on: the "MBR " mark and the menu's parameters, which install-mbr's options set.
    ("Debian MBR Code", "install-mbr", 0, 0x18B, []),
    ("mkfs.fat Boot Code", "mkfs.fat-16", 0, 509, FAT16_MASKS),
    ("mkfs.fat Boot Code", "mkfs.fat-32", 0, 509, FAT32_MASKS),
    ("mkntfs Boot Code", "mkntfs", 0, 509, NTFS_MASKS),
]


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sector_of(image):
    with open(image, "rb") as f:
        return f.read(512)


def sample_sector(samples, sample, work):
    if sample == "zeros":
        return bytes(512)
    if sample == "install-mbr":
        image = os.path.join(work, "install-mbr.img")
        with open(image, "wb") as f:
            f.truncate(1 << 20)
        run(os.path.join(samples, "mbr", "install-mbr"), "-f", image)
        return sector_of(image)
    if sample.startswith("mkfs.fat-"):
        bits = sample.split("-")[1]
        image = os.path.join(work, sample + ".img")
        with open(image, "wb") as f:
            f.truncate((40 if bits == "32" else 16) << 20)
        run("mkfs.fat", "-F", bits, image)
        return sector_of(image)
    if sample == "mkntfs":
        image = os.path.join(work, "ntfs.img")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        run("mkntfs", "-F", "-Q", image)
        return sector_of(image)
    with open(os.path.join(samples, sample), "rb") as f:
        data = f.read(512)
    return data + bytes(512 - len(data))


def canonical_masks(sector, masks):
    """The canonical positions of the masked bytes, as (first, last) ranges, and the canonical
    position of every raw offset that is kept."""
    masked = set()
    for first, last in masks:
        while first > 0 and sector[first - 1] == NOP and first - 1 not in masked:
            first -= 1
        masked.update(range(first, last + 1))
    canonical = {}
    positions = []
    c = 0
    for r in range(512):
        if r in masked:
            positions.append(c)
            canonical[r] = c
            c += 1
        elif sector[r] != NOP:
            canonical[r] = c
            c += 1
    ranges = []
    for p in positions:
        if ranges and ranges[-1][1] == p - 1:
            ranges[-1][1] = p
        else:
            ranges.append([p, p])
    return [tuple(r) for r in ranges], canonical


def walk(sector, ranges):
    """The canonical form, as the program computes it."""
    out = bytearray(512)
    c = 0
    for byte in sector:
        if c >= 512:
            break
        if any(first <= c <= last for first, last in ranges):
            out[c] = 0
            c += 1
        elif byte != NOP:
            out[c] = byte
            c += 1
    return bytes(out)


def last_canonical(canonical, last):
    while last >= 0 and last not in canonical:
        last -= 1
    return canonical[last]


def main():
    samples = sys.argv[1]
    layouts = []
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name, sample, first, last, masks in ROWS:
            sector = sample_sector(samples, sample, work)
            ranges, canonical = canonical_masks(sector, masks)
            if ranges not in layouts:
                layouts.append(ranges)
            form = walk(sector, ranges)
            cfirst, clast = canonical[first], last_canonical(canonical, last)
            if any(first <= p <= last for p in (cfirst, cfirst + 1) for first, last in ranges):
                sys.exit(f"{sample}: the first two bytes hashed must not be masked")
            digest = hashlib.sha256(form[cfirst:clast + 1]).hexdigest().upper()
            rows.append((name, layouts.index(ranges), cfirst, clast, form[cfirst], form[cfirst + 1], digest, sample))
    lines = [
        "// Generated by analysis/make_standard_code.py from the boot code that Debian ships",
        "// (scripts/fetch-boot-code-samples); do not edit by hand.",
        "",
        "// The masked ranges of the canonical form, one list per layout.",
    ]
    for index, ranges in enumerate(layouts):
        body = ", ".join(f"{{{first}, {last}}}" for first, last in ranges)
        lines.append(f"constexpr MaskedRange Layout{index}[] = {{{body}}};" if ranges else
                     f"constexpr std::span<const MaskedRange> Layout{index};")
    lines.append("constexpr std::span<const MaskedRange> Layouts[] = {" +
                 ", ".join(f"Layout{i}" for i in range(len(layouts))) + "};")
    lines.append("")
    lines.append("constexpr StandardCodeRow StandardCodeRows[] = {")
    for name, layout, first, last, lead0, lead1, digest, sample in rows:
        lines.append(f"    {{\"{name}\", {layout}, {first}, {last}, {{0x{lead0:02X}, 0x{lead1:02X}}},")
        lines.append(f"     \"{digest}\"}},  // {sample}")
    lines.append("};")
    text = "\n".join(lines) + "\n"
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
