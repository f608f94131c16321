#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the test fixtures and the examples.

    python3 fuzz/make_seeds.py OUTPUT_FOLDER

OUTPUT_FOLDER gets one folder per target (fuzz_boot_code/, ...), each holding a few small inputs in
the layout that target reads (see the comment at the top of each fuzz/fuzz_*.cpp).
"""
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(path, limit=None):
    with open(path, "rb") as f:
        return f.read(limit) if limit else f.read()


def utf16(text):
    return text.encode("utf-16-le")


def sectors():
    """Sectors from the fixtures and sector 0 of every example image, 512 bytes each."""
    found = {}
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "fixtures", "*.bin"))):
        found[os.path.basename(path)] = read(path)[:512].ljust(512, b"\0")
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "images", "*.img"))):
        found[os.path.basename(path)] = read(path, 512).ljust(512, b"\0")
    return found


def descriptor(strings, offsets_at=12):
    """A storage device descriptor: version, size, the four string offsets, the strings from 36."""
    body = bytearray(36)
    offsets = []
    for text in strings:
        if text is None:
            offsets.append(0)
            continue
        offsets.append(len(body))
        body += text + b"\0"
    struct.pack_into("<II", body, 0, 40, len(body))
    struct.pack_into("<IIII", body, offsets_at, *offsets)
    return bytes(body)


def slot(boot, kind, first, count):
    """A partition table entry in LBA form (the CHS fields left at zero)."""
    return struct.pack("<B3sB3sII", boot, bytes(3), kind, bytes(3), first, count)


def mbr(*slots, sector_size=512):
    sector = bytearray(sector_size)
    for index, entry in enumerate(slots):
        sector[446 + 16 * index:462 + 16 * index] = entry
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


def extended_chain(sector_size=512):
    """Sector 0 with an extended partition at sector 1; two EBRs, each a logical partition and a
    link to the next."""
    return (mbr(slot(0x80, 0x07, 8, 8), slot(0, 0x05, 1, 2), sector_size=sector_size) +
            mbr(slot(0, 0x07, 16, 4), slot(0, 0x05, 1, 1), sector_size=sector_size) +
            mbr(slot(0, 0x0B, 24, 4), sector_size=sector_size))


def gpt_disk(hybrid=False, sector_size=512, backup=False, unsealed=False):
    """A protective (or hybrid) MBR, a GPT header with good CRCs and four entries, one EFI system
    and one basic data partition: three sectors (of 512 or 4096 bytes; the header at sector 1, the
    entries at sector 2 either way), the header's sector copied by the target to the disk's last
    sector (5). The header names sector 1 as its own; with `backup` it names sector 5, which leaves
    the primary header damaged and the copy in the last sector a sound backup. An `unsealed` disk has
    a third entry that runs past the disk's end and no CRCs: the target is to write them."""
    efi = bytes.fromhex("28732AC11FF8D211BA4B00A0C93EC93B")
    data = bytes.fromhex("A2A0D0EBE5B9334487C068B6B72699C7")
    entries = bytearray(4 * 128)
    for index, (kind, first, last) in enumerate(((efi, 3, 3), (data, 4, 4)) + (((data, 4, 99),) if unsealed else ())):
        entry = kind + bytes([index + 1] * 16) + struct.pack("<QQQ", first, last, 0) + utf16("part%d" % index)
        entries[128 * index:128 * index + len(entry)] = entry
    header = bytearray(sector_size)
    struct.pack_into("<8sIIIIQQQQ16sQIII", header, 0, b"EFI PART", 0x00010000, 92, 0, 0, *((5, 1) if backup else (1, 5)), 3, 4,
                     bytes(range(16)), 2, 4, 128, zlib.crc32(bytes(entries)))
    struct.pack_into("<I", header, 16, zlib.crc32(bytes(header[:92])))
    if unsealed:
        struct.pack_into("<I", header, 16, 0)
        struct.pack_into("<I", header, 88, 0)
    slots = [slot(0, 0xEE, 1, 5)]
    if hybrid:
        slots.append(slot(0x80, 0x07, 4, 1))
    return mbr(*slots, sector_size=sector_size) + bytes(header) + bytes(entries).ljust(sector_size, b"\0")


def layout_input(disk, sector_size=512, fail=0, mask=0, far=0, seal=False):
    """The input of fuzz_disk_layout: its choices (the sector size, which reads fail: 0 none, 1 from
    read `mask` on, 2 the reads and 3 the sectors whose bits are set in `mask`; a disk that goes on
    for 2^(2 far + 6) sectors past its bytes; the target to write the GPT CRCs), then the disk."""
    first = (1 if sector_size == 4096 else 0) | fail << 1 | far << 3 | (0x80 if seal else 0)
    return struct.pack("<BI", first, mask) + disk


def image_seeds():
    """fuzz_image_open: a small disk (an MBR and a few sectors of data) in every format this
    program reads, made by qemu-img and ewfacquire when they are there (scripts/setup installs
    them); the formats whose smallest file is over 256 KiB (VHDX) by their first bytes only; the
    E01 also with a list of files (with_file_list)."""
    import shutil
    import subprocess
    import tempfile
    seeds = {}
    disk = bytearray(128 * 1024)
    disk[0:512] = mbr(slot(0x80, 0x07, 2, 64), slot(0, 0x0C, 66, 62))
    disk[1024:1536] = bytes(range(256)) * 2
    seeds["raw"] = bytes(disk)
    with tempfile.TemporaryDirectory() as folder:
        raw = os.path.join(folder, "disk.img")
        with open(raw, "wb") as f:
            f.write(disk)
        made = {
            "qcow2": ["qemu-img", "convert", "-O", "qcow2", "-o", "cluster_size=512", raw],
            # compressed: the file ends in the sector after its last compressed cluster
            "qcow2_compressed": ["qemu-img", "convert", "-c", "-O", "qcow2", "-o", "cluster_size=512", raw],
            "vmdk": ["qemu-img", "convert", "-O", "vmdk", raw],
            "vhd": ["qemu-img", "convert", "-O", "vpc", "-o", "subformat=fixed,force_size=on", raw],
            "vhd_dynamic": ["qemu-img", "convert", "-O", "vpc", "-o", "force_size=on", raw],
            "vhdx": ["qemu-img", "convert", "-O", "vhdx", raw],
        }
        for name, command in made.items():
            if not shutil.which(command[0]):
                continue
            target = os.path.join(folder, name + ".out")
            if subprocess.run(command + [target], capture_output=True).returncode == 0:
                seeds[name] = read(target, 256 * 1024)
        if shutil.which("ewfacquire"):
            target = os.path.join(folder, "ewf")
            if subprocess.run(["ewfacquire", "-u", "-q", "-t", target, "-f", "encase6", "-c", "none", raw],
                              capture_output=True).returncode == 0:
                seeds["e01"] = read(target + ".E01")
                seeds["e01_file_list"] = with_file_list(seeds["e01"])
    return seeds


def with_file_list(e01):
    """The E01 with its "done" section made the list of files of a logical evidence file ("ltree",
    entries nested three deep), then "done": the set OpenEwf refuses before libewf parses it."""
    import zlib

    def start(kind, at, size, following):
        s = bytearray(76)
        s[:len(kind)] = kind
        struct.pack_into("<QQ", s, 16, following, size)
        struct.pack_into("<I", s, 72, zlib.adler32(bytes(s[:72])))
        return s

    at = 13
    while e01[at:at + 16].rstrip(b"\0") != b"done":
        at = struct.unpack_from("<Q", e01, at + 16)[0]
    tree = ("5\nrec\ntb\n0\nentry\n\nx\n" + "0\t1\nv\n" * 3 + "0\t0\nv\n\n").encode("utf-16-le")
    header = bytearray(48)
    struct.pack_into("<I", header, 16, len(tree))
    size = 76 + len(header) + len(tree)
    out = e01[:at] + start(b"ltree", at, size, at + size) + header + tree
    return bytes(out + start(b"done", len(out), 76, len(out)))


def fat_input(volume, choices=0):
    """The input of fuzz_fat_volume: its choices, then the volume with its longest run of zero
    sectors taken out as the hole (the bytes of the hole's place and length)."""
    volume = volume.rstrip(b"\0")  # zeros to the end: the target's growth (choices) gives them
    volume += bytes(-len(volume) % 512)
    sectors = len(volume) // 512
    best_at, best_length, at = 0, 0, None
    for s in range(sectors + 1):
        zero = s < sectors and volume[s * 512:(s + 1) * 512] == bytes(512)
        if zero and at is None:
            at = s
        elif not zero and at is not None:
            if s - at > best_length and at < 65536:
                best_at, best_length = at, s - at
            at = None
    body = volume[:best_at * 512] + volume[(best_at + best_length) * 512:]
    return struct.pack("<BHI", choices, best_at, best_length) + body


def fat_seeds():
    """fuzz_fat_volume: small FAT12, FAT16 and FAT32 volumes made by mkfs.fat and filled by mtools
    (folders, long names, a deleted file, a fragmented one), when they are there (scripts/setup
    installs them); each also with failing reads and as a partition shorter than its volume."""
    import shutil
    import subprocess
    import tempfile
    seeds = {}
    if not (shutil.which("mkfs.fat") and shutil.which("mcopy")):
        return seeds
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
    with tempfile.TemporaryDirectory() as folder:
        def run(*command):
            subprocess.run(command, check=True, capture_output=True, env=env, cwd=folder)
        for name, kilobytes, options in (("fat12", 1024, ["-F", "12"]), ("fat16", 4096, ["-F", "16", "-s", "1"]),
                                         ("fat32", 65536, ["-F", "32", "-s", "1", "-f", "1"]),
                                         ("fat16_4k", 32768, ["-F", "16", "-S", "4096", "-s", "1"])):
            image = os.path.join(folder, name + ".img")
            run("mkfs.fat", *options, "-n", "SEED", "-C", image, str(kilobytes))
            for data, size in (("small", 700), ("gap", 1500), ("big", 3000)):
                with open(os.path.join(folder, data), "wb") as f:
                    f.write(bytes((i * 7 + len(data)) & 0xFF for i in range(size)))
            run("mmd", "-i", image, "::/EFI", "::/EFI/BOOT", "::/EFI/Microsoft", "::/EFI/Microsoft/Boot")
            run("mcopy", "-i", image, "small", "::/EFI/BOOT/BOOTX64.EFI")
            run("mcopy", "-i", image, "gap", "::/gap file.bin")
            run("mcopy", "-i", image, "small", "::/EFI/Microsoft/Boot/bootmgfw.efi")
            run("mcopy", "-i", image, "small", "::/A long name, ünïcödé.txt")
            run("mdel", "-i", image, "::/gap file.bin")
            run("mcopy", "-i", image, "big", "::/EFI/Microsoft/Boot/fragmented.bin")
            volume = read(image)
            # The volume's length, a power of two: 2^(k+15) bytes.
            k = (kilobytes * 1024).bit_length() - 16
            seeds[name] = fat_input(volume, k)
            seeds[name + "_fail_long_reads"] = fat_input(volume, k | 0x20)
            seeds[name + "_short_partition"] = fat_input(volume, k | 0x40)
    return seeds
def pe_image(pe32plus=True, sections=((0x200, 0x200), (0x400, 0x200)), cert=None, size=0x600, directories=16):
    """A small PE image: the headers in 0x200 bytes, sections at (offset, length), a certificate table
    (offset, length) named by directory entry 4 and holding one WIN_CERTIFICATE header."""
    image = bytearray((i * 7) & 0xFF for i in range(size))
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    fixed = 112 if pe32plus else 96
    optional_size = fixed + 8 * directories
    struct.pack_into("<4sHHIIIHH", image, 0x40, b"PE\0\0", 0x8664 if pe32plus else 0x14C, len(sections), 0, 0, 0,
                     optional_size, 0x22)
    optional = 0x58
    image[optional:optional + optional_size] = bytes(optional_size)
    struct.pack_into("<H", image, optional, 0x20B if pe32plus else 0x10B)
    struct.pack_into("<IIH", image, optional + 60, 0x200, 0, 10)  # SizeOfHeaders, CheckSum, Subsystem
    struct.pack_into("<I", image, optional + fixed - 4, directories)
    if cert and directories > 4:
        struct.pack_into("<II", image, optional + fixed + 32, *cert)
        struct.pack_into("<IHH", image, cert[0], cert[1], 0x200, 2)
    table = optional + optional_size
    for index, (offset, length) in enumerate(sections):
        struct.pack_into("<8sIIII", image, table + 40 * index, b".s%d" % index, length, 0x1000 * (index + 1), length, offset)
    return bytes(image)


def authenticode_seeds():
    """fuzz_authenticode reads a whole PE file. The signed loaders of scripts/fetch-efi-samples, when
    they are there, cut down to their headers and certificate table (the sections' data left out, so
    the image hash no longer matches, but every signature, certificate and chain is read); and small
    images signed here with fresh keys by sbsign, one with a SHA-1 signature nested by osslsigncode,
    when those tools are there."""
    seeds = {}
    for path in sorted(glob.glob(os.path.join(ROOT, "build", "efi-samples", "*.signed"))):
        data = bytearray(read(path))
        at = struct.unpack_from("<I", data, 0x3C)[0]
        count, optional_size = struct.unpack_from("<H", data, at + 6)[0], struct.unpack_from("<H", data, at + 20)[0]
        optional = at + 24
        fixed = 112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96
        size_of_headers = struct.unpack_from("<I", data, optional + 60)[0]
        cert_offset, cert_length = struct.unpack_from("<II", data, optional + fixed + 32)
        if not cert_length or size_of_headers % 8:
            continue
        table = bytes(data[cert_offset:cert_offset + cert_length])
        for index in range(count):
            struct.pack_into("<II", data, optional + optional_size + 40 * index + 16, 0, 0)
        struct.pack_into("<II", data, optional + fixed + 32, size_of_headers, len(table))
        seeds[os.path.basename(path)] = bytes(data[:size_of_headers]) + table
    tools = ("openssl", "sbsign", "osslsigncode")
    if all(shutil.which(tool) for tool in tools):
        with tempfile.TemporaryDirectory() as work:
            def run(*command):
                subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for name in ("outer", "inner"):
                run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                    "-subj", "/CN=Kestrel fuzz " + name, "-days", "36500")
            for name, image in (("pe32plus", pe_image()), ("pe32", pe_image(pe32plus=False))):
                with open(os.path.join(work, name), "wb") as f:
                    f.write(image)
                run("sbsign", "--key", "outer.key", "--cert", "outer.pem", "--output", name + ".signed", name)
                run("osslsigncode", "sign", "-certs", "inner.pem", "-key", "inner.key", "-h", "sha1", "-nest",
                    "-in", name + ".signed", "-out", name + ".nested")
                for suffix in ("signed", "nested"):
                    seeds[name + "_" + suffix] = read(os.path.join(work, name + "." + suffix))
    return seeds


def signature_list_seeds():
    """fuzz_signature_list reads signature lists, a signed update or an efivarfs file: the five db
    certificates of third_party/secureboot-objects as a db (a list each), the same behind efivarfs
    attributes, lists of SHA-256 and of another type, and the signed dbx update for x64 whole and
    without its authentication header."""
    objects = os.path.join(ROOT, "third_party", "secureboot-objects")
    owner = bytes.fromhex("bd9afa775903324dbd6028f4e78f784b")  # Microsoft, in the EFI byte order
    x509 = bytes.fromhex("a159c0a5e494a74a87b5ab155c2bf072")
    sha256 = bytes.fromhex("2616c4c14c509240aca941f936934328")

    def signature_list(kind, entries, header=b""):
        size = 16 + (len(entries[0]) if entries else 0)
        body = b"".join(owner + entry for entry in entries)
        return kind + struct.pack("<III", 28 + len(header) + len(body), len(header), size) + header + body

    seeds = {}
    db = b"".join(signature_list(x509, [read(path)]) for path in sorted(glob.glob(os.path.join(objects, "db", "*.der"))))
    seeds["db"] = db
    seeds["db_efivars"] = struct.pack("<I", 0x27) + db
    seeds["hashes"] = signature_list(sha256, [bytes([n]) * 32 for n in range(4)]) + signature_list(bytes(range(16)), [b"abc"], b"hdr")
    update = read(os.path.join(objects, "dbx", "DBXUpdate-amd64.bin"))
    seeds["dbx_update"] = update
    seeds["dbx_lists"] = update[16 + struct.unpack_from("<I", update, 16)[0]:]
    return seeds


def hive_seeds():
    """fuzz_registry_hive: hives made by tests/fixtures/make_hive.py, when a Python with hivex is
    there (scripts/setup installs python3-hivex): a boot configuration store, the same with a value
    kept in a "db" record, and a SYSTEM-like hive marked dirty; the store with subkey lists made
    indexes by tests/fixtures/index_hive_list.py (the root's naming itself, a key's naming itself,
    two naming each other, one naming a list twice, a chain of three), and with its hive bins 512
    bytes past where their headers say, after bytes that are no bin's header; each with the choice
    byte that keeps the checksum as it is and with the one that makes the target write it."""
    candidates = [sys.executable, "/usr/bin/python3"]
    python = next((p for p in candidates if os.path.exists(p) and
                   subprocess.run([p, "-c", "import hivex"], capture_output=True).returncode == 0), None)
    if not python:
        return {}
    bootmgr, loader = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "{7619dcc9-fafe-11d9-b411-000476eba25f}"
    store = {
        "Description": {"values": [{"name": "KeyName", "type": "sz", "data": "BCD00000000"}]},
        f"Objects\\{bootmgr}\\Description": {"values": [{"name": "Type", "type": "dword", "data": 0x10100002}]},
        f"Objects\\{bootmgr}\\Elements\\12000004": {"values": [{"name": "Element", "type": "sz", "data": "Windows Boot Manager"}]},
        f"Objects\\{bootmgr}\\Elements\\23000003": {"values": [{"name": "Element", "type": "sz", "data": loader}]},
        f"Objects\\{bootmgr}\\Elements\\24000001": {"values": [{"name": "Element", "type": "multi_sz", "data": [loader]}]},
        f"Objects\\{loader}\\Description": {"values": [{"name": "Type", "type": "dword", "data": 0x10200003}]},
        f"Objects\\{loader}\\Elements\\12000002": {"values": [{"name": "Element", "type": "sz", "data": "\\Windows\\system32\\winload.efi"}]},
        f"Objects\\{loader}\\Elements\\16000048": {"values": [{"name": "Element", "type": "binary", "data": "01"}]},
        f"Objects\\{loader}\\Elements\\250000c2": {"values": [{"name": "Element", "type": "binary", "data": "0000000000000000"}]},
    }
    big = dict(store)
    big["Big"] = {"values": [{"name": "Segments", "type": "binary", "hex": "0123456789", "repeat": 7000}]}
    system = {
        "Select": {"values": [{"name": "Current", "type": "dword", "data": 1}]},
        "ControlSet001\\Control": {"values": [{"name": "SystemStartOptions", "type": "sz", "data": " NOEXECUTE=OPTIN"},
                                               {"name": "Ключ ä", "type": "qword", "data": 7}]},
        "ControlSet001\\Services\\disk": {"values": [{"name": "Start", "type": "dword", "data": 0},
                                                       {"name": "ImagePath", "type": "expand_sz", "data": "System32\\drivers\\disk.sys"}]},
    }
    seeds = {}
    with tempfile.TemporaryDirectory() as folder:
        for name, description, options in (("bcd", store, ["--root-name", "NewStoreRoot"]),
                                           ("bcd_db", big, ["--root-name", "NewStoreRoot"]),
                                           ("system_dirty", system, ["--dirty"])):
            source, hive = os.path.join(folder, name + ".json"), os.path.join(folder, name + ".hive")
            with open(source, "w", encoding="utf-8") as f:
                json.dump(description, f)
            if subprocess.run([python, os.path.join(ROOT, "tests", "fixtures", "make_hive.py"), source, hive] + options,
                              capture_output=True).returncode != 0:
                continue
            seeds[name] = b"\0" + read(hive)
            seeds[name + "_sealed"] = b"\1" + read(hive)
        store_hive = os.path.join(folder, "bcd.hive")
        objects = "Objects\\"
        indexes = {
            "root_index_self": ["="],
            "index_self": [f"{objects}{bootmgr}\\Elements={objects}{bootmgr}\\Elements"],
            "index_loop": [f"{objects}{bootmgr}={objects}{loader}", f"{objects}{loader}={objects}{bootmgr}"],
            "index_twice": [f"{objects}{loader}={objects}{bootmgr}\\Elements,{objects}{bootmgr}\\Elements"],
            "index_chain": ["--chain", "Objects", "3"],
        }
        for name, arguments in indexes.items() if os.path.exists(store_hive) else ():
            hive = os.path.join(folder, name + ".hive")
            if subprocess.run([python, os.path.join(ROOT, "tests", "fixtures", "index_hive_list.py"), store_hive, hive] + arguments,
                              capture_output=True).returncode != 0:
                continue
            seeds["bcd_" + name] = b"\0" + read(hive)
            seeds["bcd_" + name + "_sealed"] = b"\1" + read(hive)
        if os.path.exists(store_hive):
            moved = bytearray(read(store_hive))
            moved[4096:4096] = bytes(512)
            struct.pack_into("<I", moved, 40, struct.unpack_from("<I", moved, 40)[0] + 512)
            seeds["bcd_moved_bins_sealed"] = b"\1" + bytes(moved)
    return seeds


def main():
    out = sys.argv[1]
    seeds = {name: {} for name in (
        "fuzz_partition_table", "fuzz_boot_code", "fuzz_boot_listing", "fuzz_mbr_file_report",
        "fuzz_descriptor_text", "fuzz_text_search", "fuzz_machine_file", "fuzz_machine_scan",
        "fuzz_modules_registry", "fuzz_native_answers", "fuzz_console_args", "fuzz_disk_layout",
        "fuzz_console_inputs", "fuzz_image_open", "fuzz_fat_volume", "fuzz_pe_image", "fuzz_authenticode", "fuzz_sbat",
        "fuzz_bcd_check", "fuzz_registry_hive", "fuzz_signature_list", "fuzz_fleet_report")}

    for name, sector in sectors().items():
        seeds["fuzz_partition_table"][name] = sector
        seeds["fuzz_boot_listing"][name] = sector
        seeds["fuzz_boot_code"][name] = sector + b"TestDisk"
        seeds["fuzz_boot_code"][name + ".nops"] = sector.replace(b"\0", b"\x90", 40) + b"\xea\x00\x7c"
        seeds["fuzz_mbr_file_report"][name] = sector + utf16("/cases/asm/" + name)
        seeds["fuzz_mbr_file_report"][name + ".win"] = sector + utf16("C:\\cases\\été\\" + name)

    # kestrel --summary's reader: the JSON reports of the example machines, where the Linux build is
    # there to write them, and a few texts that are nearly reports.
    kestrel = os.path.join(ROOT, "build", "linux", "kestrel")
    if os.access(kestrel, os.X_OK):
        with tempfile.TemporaryDirectory() as work:
            for machine in sorted(glob.glob(os.path.join(ROOT, "examples", "*.json"))):
                report = os.path.join(work, "report.json")
                subprocess.run([kestrel, "--machine", machine, "--json", report], cwd=work, capture_output=True)
                if os.path.exists(report):
                    seeds["fuzz_fleet_report"][os.path.basename(machine)] = read(report)
                    os.remove(report)
    seeds["fuzz_fleet_report"]["format2"] = b'{"format": 2, "disks": []}'
    seeds["fuzz_fleet_report"]["nested"] = b'{"format": 1, "disks": [' * 40
    seeds["fuzz_fleet_report"]["partial"] = b'{"format": 1, "disksFound": 1, "disks": [{"hardDisk": 0, "table": "faked"}]}'

    # The standard boot code that Debian ships (scripts/fetch-boot-code-samples), where fetched.
    samples = os.path.join(ROOT, "build", "boot-code-samples")
    for path in glob.glob(os.path.join(samples, "*", "*.bin")) + glob.glob(os.path.join(samples, "*", "i386-pc", "boot*.img")):
        code = read(path)[:512]
        seeds["fuzz_boot_code"][os.path.basename(path)] = code + bytes(512 - len(code))

    for name, strings in {
        "plain": [None, b"ST500DM002-1BD142", b"KC45", None],
        "padded": [b"ATA     ", b"KESTREL DEMO 500G   ", b"KD01", b"  WD-12345  "],
        "hex": [None, b"2020202057444320574435303030414b5333", b"30312e3033", b"3130"],
    }.items():
        raw = descriptor(strings)
        for offset in (0, 36, 40, len(raw) - 1):
            header = struct.pack("<qH", offset, len(raw))
            seeds["fuzz_descriptor_text"][f"{name}_{offset}"] = header + raw

    for name, (text, pattern) in {
        "module": ("\\SystemRoot\\System32\\DRIVERS\\dump_atapi.sys", "\\systemroot\\"),
        "windows": ("\\Windows\\System32\\drivers\\disk.sys", "C:\\Windows"),
        "drive": ("\\??\\C:\\Windows\\System32\\drivers\\a.sys", ":\\windows\\"),
        "element": ("{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements\\250000E0", "250000e0"),
    }.items():
        seeds["fuzz_text_search"][name] = utf16(text) + b"\0\0" + utf16(pattern)

    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "*.json"))):
        text = read(path)
        seeds["fuzz_machine_file"][os.path.basename(path)] = text
        seeds["fuzz_machine_scan"][os.path.basename(path)] = text
    seeds["fuzz_machine_file"]["minimal.json"] = b'{"version": 1, "disks": [{"size": 1048576}]}'
    seeds["fuzz_machine_file"]["partition_files.json"] = (
        b'{"version": 1, "disks": [{"size": 1048576, "partitions": [{"type": 239}]}], "files": ['
        b'{"path": "\\\\Device\\\\Harddisk0\\\\Partition1\\\\EFI\\\\Boot\\\\bootx64.efi",'
        b' "image": "images/clean_sector0.img"},'
        b' {"path": "\\\\Device\\\\Harddisk0\\\\Partition1\\\\EFI\\\\Microsoft\\\\Boot\\\\BCD"},'
        b' {"path": "C:\\\\Windows\\\\system32\\\\ntoskrnl.exe"}]}')
    seeds["fuzz_machine_scan"]["blank.json"] = (
        b'{"version": 1, "disks": [{"size": 1048576, "partitions": [{"type": 7}],'
        b' "readPaths": {"ata": "timeout", "scsi": "empty"},'
        b' "standardView": [{"sector": 0, "hex": "' + b"00" * 510 + b'55aa"}]}]}')

    # fuzz_console_args: command lines, one word a line, the program's name first.
    for name, words in {
        "analyse": ["kestrel", "mbr.bin"],
        "analyse_asm": ["kestrel", "./asm/mbr.bin"],
        "short": ["kestrel", "short.bin"],
        "report": ["kestrel", "-R", "--other-sectors", "--vbr", "--white-list-drivers"],
        "json": ["kestrel", "-ra", "--json", "out.json"],
        "json_eq": ["kestrel", "--json=x.json", "--no-bcd"],
        "dump_all": ["kestrel", "--dump-all"],
        "sector": ["kestrel", "-S", "0", "0", "63"],
        "sector_big": ["kestrel", "-RS", "1", "1", "18446744073709551615"],
        "sector_bad": ["kestrel", "-S", "0", "-1", "+2"],
        "window_slash": ["kestrel-console.exe", "/S", "1", "0", "2048", "/d"],
        "help": ["kestrel", "--help"],
        "unknown": ["kestrel", "-Q", "--frobnicate"],
    }.items():
        seeds["fuzz_console_args"][name] = "\n".join(words).encode()

    # fuzz_console_inputs: a first byte (0: Kestrel.log is another name of the image), then the
    # words after the program's name, one a line.
    for name, (first, words) in {
        "json_over_image": (1, ["--image", "a.raw", "--json", "a.raw"]),
        "json_over_link": (1, ["--image", "l.raw", "--json", "h.raw", "-D"]),
        "log_is_image": (0, ["--image", "a.raw", "-R", "--vbr", "--other-sectors"]),
        "machine_json": (1, ["--machine", "m.json", "--json", "m.json", "-RDA"]),
        "dump_over_image": (1, ["--image", "Dump_Hdd0_DR0.mbr", "--image", "a.raw", "-R"]),
        "fifo": (1, ["--image", "p", "--disk", "p", "--json", "p", "-R"]),
        "disk_file": (2, ["--disk", "a.raw", "-S", "0", "0", "1", "--json=d"]),
        "twice": (3, ["--machine", "m.json", "--machine", "m.json", "-S", "0", "0", "0", "-S", "0", "0", "1"]),
    }.items():
        seeds["fuzz_console_inputs"][name] = bytes([first]) + "\n".join(words).encode()

    # fuzz_modules_registry reads its input as a run of choices, not as text: a few plain runs.
    seeds["fuzz_modules_registry"]["counting"] = bytes(range(256))
    seeds["fuzz_modules_registry"]["ones"] = b"\x01" * 256
    seeds["fuzz_modules_registry"]["text"] = b"\\SystemRoot\\System32\\Drivers\\dump_atapi.sys" * 4
    # fuzz_bcd_check reads its input as a run of choices too.
    seeds["fuzz_bcd_check"]["counting"] = bytes(range(256))
    seeds["fuzz_bcd_check"]["ones"] = b"\x01" * 512
    seeds["fuzz_bcd_check"]["halves"] = bytes([0x80]) * 512

    # fuzz_native_answers reads choices too: the machine's own answers throughout (zeros), raw
    # successes of plain bytes (ones), and answers made of the example images' first sectors.
    seeds["fuzz_native_answers"]["machine"] = bytes(64)
    seeds["fuzz_native_answers"]["ones"] = b"\x01" * 512
    seeds["fuzz_native_answers"]["counting"] = bytes(range(256)) * 4
    for name, sector in list(sectors().items())[:4]:
        seeds["fuzz_native_answers"][name] = (b"\x01\xff\x01" + sector) * 3

    # fuzz_disk_layout reads choices, then a whole disk: the example disks' first sectors, an
    # extended chain, a GPT disk behind a protective and behind a hybrid MBR, in 512-byte sectors
    # and in 4096-byte ones; each of the tables also with failing reads (from the second read on,
    # the second read, sector 2), the GPT disks grown past 2^32 sectors, and a GPT disk whose CRCs
    # the target writes.
    layouts = seeds["fuzz_disk_layout"]
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "images", "*.img"))):
        layouts[os.path.basename(path)] = layout_input(read(path, 2048))
    for size in (512, 4096):
        for name, disk in (("extended_chain", extended_chain(size)), ("gpt", gpt_disk(sector_size=size)),
                           ("gpt_hybrid", gpt_disk(hybrid=True, sector_size=size)),
                           ("gpt_backup", gpt_disk(sector_size=size, backup=True))):
            name += "_%d" % size
            layouts[name] = layout_input(disk, size)
            layouts[name + "_fail_from_read_1"] = layout_input(disk, size, fail=1, mask=1)
            layouts[name + "_fail_read_1"] = layout_input(disk, size, fail=2, mask=1 << 1)
            layouts[name + "_fail_sector_2"] = layout_input(disk, size, fail=3, mask=1 << 2)
            if name.startswith("gpt"):
                layouts[name + "_far"] = layout_input(disk, size, far=13)
        unsealed = gpt_disk(sector_size=size, unsealed=True)
        layouts["gpt_unsealed_%d" % size] = layout_input(unsealed, size, seal=True)
        layouts["gpt_unsealed_%d_far_fail_read_2" % size] = layout_input(unsealed, size, fail=2, mask=1 << 2, far=13,
                                                                      seal=True)

    seeds["fuzz_image_open"] = image_seeds()
    seeds["fuzz_fat_volume"] = fat_seeds()
    seeds["fuzz_registry_hive"] = hive_seeds()
    seeds["fuzz_signature_list"] = signature_list_seeds()

    # fuzz_pe_image reads a whole file; its last byte also says how much of it is the headers alone
    # (64-byte blocks). PE32 and PE32+, signed with the table at the end and not at the end,
    # sections out of order, no directory entries; and the headers of the EFI loaders that
    # scripts/fetch-efi-samples downloads, when they are there, without their sections' data and
    # certificate table (the section table's file offsets and sizes, and the directory entry, 0).
    pe = seeds["fuzz_pe_image"]
    pe["pe32plus"] = pe_image()
    pe["pe32"] = pe_image(pe32plus=False)
    pe["signed"] = pe_image(cert=(0x608, 0x18), size=0x620)
    pe["signed_then_data"] = pe_image(cert=(0x600, 0x10), size=0x640)
    pe["unordered"] = pe_image(sections=((0x400, 0x200), (0x200, 0x100), (0x300, 0)), size=0x700)
    pe["no_directories"] = pe_image(directories=0, pe32plus=False)
    # Long section names as the GNU linker writes them ("/4"): offsets into the COFF string table,
    # here right after the sections (no symbols), as in shim's ".sbatlevel".
    long_names = bytearray(pe_image(size=0x600)) + struct.pack("<I", 4 + 18) + b".sbatlevel\0.sbat\0\0"
    struct.pack_into("<II", long_names, 0x40 + 12, 0x600, 0)
    table = 0x58 + 112 + 8 * 16
    long_names[table:table + 8] = b"/4".ljust(8, b"\0")
    long_names[table + 40:table + 48] = b"/15".ljust(8, b"\0")
    pe["long_names"] = bytes(long_names)
    for path in sorted(glob.glob(os.path.join(ROOT, "build", "efi-samples", "*.efi*"))):
        headers = bytearray(read(path, 4096))
        at = struct.unpack_from("<I", headers, 0x3C)[0]
        if headers[:2] != b"MZ" or at + 24 + 112 > len(headers):
            continue
        count, optional_size = struct.unpack_from("<H", headers, at + 6)[0], struct.unpack_from("<H", headers, at + 20)[0]
        optional = at + 24
        size_of_headers = min(struct.unpack_from("<I", headers, optional + 60)[0], len(headers))
        fixed = 112 if struct.unpack_from("<H", headers, optional)[0] == 0x20B else 96
        if struct.unpack_from("<I", headers, optional + fixed - 4)[0] > 4:
            struct.pack_into("<II", headers, optional + fixed + 32, 0, 0)
        for index in range(count):
            entry = optional + optional_size + 40 * index
            if entry + 40 <= len(headers):
                struct.pack_into("<II", headers, entry + 16, 0, 0)
        pe[os.path.basename(path)] = bytes(headers[:size_of_headers])

    seeds["fuzz_authenticode"] = authenticode_seeds()
    # fuzz_sbat reads a .sbat text, then after its NUL a .sbatlevel section: those of Debian's shim
    # and GRUB, with CR LF and blank lines, with bad lines, and a level alone.
    sbat_line = b"sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n"
    shim = sbat_line + (b"shim,4,UEFI shim,shim,1,https://github.com/rhboot/shim\n"
                        b"shim.debian,1,Debian,shim,16.1,https://tracker.debian.org/pkg/shim\n")
    grub = sbat_line + (b"grub,5,Free Software Foundation,grub,2.06,https://www.gnu.org/software/grub/\n"
                        b"grub.debian,5,Debian,grub2,2.06-13+deb12u2,https://tracker.debian.org/pkg/grub2\n"
                        b"grub.debian12,1,Debian,grub2,2.06-13+deb12u2,https://tracker.debian.org/pkg/grub2\n")
    previous = b"sbat,1,2025021800\nshim,4\ngrub,5\n\0"
    latest = b"sbat,1,2025051000\nshim,4\ngrub,5\ngrub.proxmox,2\n\0"
    level = struct.pack("<III", 0, 8, 8 + len(previous)) + previous + latest
    sbat = seeds["fuzz_sbat"]
    sbat["shim"] = shim + b"\0" + level
    sbat["grub"] = grub + b"\0" + level
    sbat["grub_crlf"] = grub.replace(b"\n", b"\r\n\r\n") + b"\0" + level
    sbat["old_grub"] = sbat_line + b"grub,3,v,p,1,u\ngrub.debian,4\n,2,v\ngrub,x,v\n\0" + level
    sbat["level_alone"] = level
    sbat["policy"] = b"sbat,1,2024010900\nshim,4\ngrub,3\ngrub.debian,4\n"

    for target, files in seeds.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
