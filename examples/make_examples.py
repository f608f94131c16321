#!/usr/bin/env python3
"""Writes the demo machines: small disk images and the machine descriptions that use them.

Every byte of every image is made here: the boot code is a short loader of our own (it names no
known loader), and the "bootkit" sectors only carry the byte patterns by which Kestrel suspects a
family. Run: python3 examples/make_examples.py
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "images")

# A loader-like start: cli; xor ax,ax; mov ss,ax; mov sp,0x7c00; sti; ... and a message.
LOADER = bytes.fromhex("fa33c08ed0bc007cfbfc8ec08ed8be007cbf0006b90001f3a5ea1d060000") + b"Kestrel demo loader\0"
# A loader that jumps to 0000:7C00 and saves registers: the entry of a family that hooks the boot.
SUSPECT = bytes.fromhex("fa33c08ed0bc007cfb") + bytes.fromhex("ea007c00006660") + b"\0" * 16 + b"demo infected loader\0"


def entry(boot, ptype, start, count):
    return struct.pack("<B3sB3sII", 0x80 if boot else 0, b"\xfe\xff\xff", ptype, b"\xfe\xff\xff", start, count)


def mbr(code, signature, entries):
    data = bytearray(512)
    data[: len(code)] = code
    data[440:444] = struct.pack("<I", signature)
    for slot, raw in entries:
        data[446 + 16 * (slot - 1) : 462 + 16 * (slot - 1)] = raw
    data[510:512] = b"\x55\xaa"
    return bytes(data)


def write_image(name, sectors):
    """sectors: {number: 512 bytes}; the image ends after the highest sector given."""
    size = (max(sectors) + 1) * 512
    data = bytearray(size)
    for number, content in sectors.items():
        data[number * 512 : number * 512 + 512] = content
    path = os.path.join(IMAGES, name)
    with open(path, "wb") as out:
        out.write(data)
    return "images/" + name


def vbr(label):
    data = bytearray(512)
    data[0:3] = b"\xeb\x52\x90"
    data[3:11] = label
    data[510:512] = b"\x55\xaa"
    return bytes(data)


GB500 = 500107862016
SYSTEM = [(1, entry(True, 0x07, 2048, 204800)), (2, entry(False, 0x07, 206848, 976564224))]
SYSTEM_PARTITIONS = [
    {"type": 7, "boot": True, "start": 2048 * 512, "length": 204800 * 512},
    {"type": 7, "boot": False, "start": 206848 * 512, "length": 976564224 * 512},
]
SATA = {"vendor": "ATA     ", "product": "KESTREL DEMO 500G", "revision": "KD01", "busType": 11}
ADAPTER = {"maxTransfer": 131072, "alignmentMask": 1, "pio": False}
OS = {
    "major": 6, "minor": 1, "build": 7601, "productType": 1, "suiteMask": 256,
    "servicePack": "Service Pack 1", "architecture": 9, "bootMode": 0,
    "processorIdentifier": "Intel64 Family 6 Model 58 Stepping 9, GenuineIntel",
}
CLOCK = "2026-12-12 10:30:00"


def system_disk(image, **extra):
    disk = {"hardDisk": 0, "dr": 0, "image": image, "size": GB500, "media": "fixed",
            "partitions": SYSTEM_PARTITIONS, "storage": SATA, "adapter": ADAPTER}
    disk.update(extra)
    return disk


def machine(name, disks, note, **extra):
    description = {"version": 1, "note": note, "os": OS, "clock": CLOCK, "disks": disks}
    description.update(extra)
    with open(os.path.join(HERE, name + ".json"), "w") as out:
        json.dump(description, out, indent=2)
        out.write("\n")


def main():
    os.makedirs(IMAGES, exist_ok=True)
    clean = mbr(LOADER, 0x4B455354, SYSTEM)
    infected = mbr(SUSPECT, 0x4B455354, SYSTEM)
    system = write_image("system.img", {0: clean, 2048: vbr(b"NTFS    ")})
    infected_image = write_image("infected.img", {0: infected, 2048: vbr(b"NTFS    ")})
    clean_sector = write_image("clean_sector0.img", {0: clean})
    stick = write_image("stick.img", {0: mbr(LOADER, 0x55534221, [(1, entry(True, 0x0C, 63, 15794113))]),
                                      63: vbr(b"MSDOS5.0")})
    # What a bootkit shows ordinary readers in place of sector 0: the clean MBR with another table.
    faked_view = write_image("faked_view.img", {0: mbr(LOADER, 0x4B455354, [(1, entry(True, 0x07, 2048, 976773120))])})

    stick_disk = {"hardDisk": 1, "dr": 1, "image": stick, "size": 8086618112, "media": "removable",
                  "readPaths": {"ata": "refuses", "scsi": "refuses", "ide": "refuses"},
                  "partitions": [{"type": 12, "boot": True, "start": 63 * 512, "length": 15794113 * 512}],
                  "storage": {"vendor": "Kestrel ", "product": "Demo Stick", "revision": "1.00", "busType": 7},
                  "adapter": {"maxTransfer": 65536, "alignmentMask": 0, "pio": False}}

    machine("clean", [system_disk(system), stick_disk],
            "A clean system disk and a removable stick.")
    machine("old_mbr", [system_disk(infected_image, standardView=[{"sector": 0, "image": clean_sector}])],
            "The drive holds suspicious boot code; ordinary readers are shown a clean MBR with the same table.")
    machine("faked_table", [system_disk(infected_image, standardView=[{"sector": 0, "image": faked_view}])],
            "Ordinary readers are shown another partition table than the drive holds.")
    machine("hidden", [system_disk(infected_image, standardView=[{"sector": 0, "zeros": True}])],
            "Ordinary readers are shown a sector of zeros in place of the MBR.")
    machine("no_ata", [system_disk(system, readPaths={"ata": "refuses"})],
            "A controller that refuses ATA pass-through but answers SCSI pass-through.")
    # A system with findings for every optional scan: a suspicious copy of boot code and an
    # executable in the sectors before the first partition, an executable in a boot sector, a
    # hidden and a locked driver, the boot configuration's EmsSettings elements and start options.
    suspect = bytearray(512)
    suspect[:len(SUSPECT)] = SUSPECT
    suspect[510:512] = b"\x55\xaa"
    pe = bytearray(512)
    pe[0:2] = b"MZ"
    pe[60] = 0x80
    pe[0x80:0x84] = b"PE\0\0"
    full_image = write_image("full.img", {0: clean, 5: bytes(pe), 62: bytes(suspect), 2048: vbr(b"NTFS    "),
                                          2050: bytes(pe)})
    ems = "\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements"
    machine("full", [system_disk(full_image)],
            "Findings for every optional scan.",
            modules=[
                {"path": "\\SystemRoot\\system32\\ntoskrnl.exe", "base": 0x82C0F000, "size": 0x410000},
                {"path": "\\SystemRoot\\System32\\Drivers\\dump_atapi.sys", "base": 0x8F9C1000, "size": 0x8000},
                {"path": "\\SystemRoot\\System32\\Drivers\\kdemo.sys", "base": 0x8FA00000, "size": 0x5000},
                {"path": "\\??\\C:\\Windows\\system32\\drivers\\klocked.sys", "base": 0x8FB00000, "size": 0x3200},
                {"path": "\\Device\\Mup\\remote.sys", "base": 0x8FC00000, "size": 0x1000},
            ],
            files=[
                {"path": "C:\\Windows\\system32\\ntoskrnl.exe", "state": "present"},
                {"path": "C:\\Windows\\system32\\drivers\\klocked.sys", "state": "locked"},
            ],
            registry={
                ems: {"subkeys": ["15000022", "15000023", "16000020"]},
                "\\Registry\\Machine\\System\\CurrentControlSet\\Control":
                    {"values": [{"name": "CurrentUser", "type": "sz", "data": "USERNAME"},
                                {"name": "SystemStartOptions", "type": "sz", "data": " NOEXECUTE=OPTIN  FASTDETECT"}]},
            })
    # A clean disk, but boot settings that a bootkit's installer switches on: test signing and no
    # recovery on the default loader, driver signatures unchecked through its inherit list, the
    # boot manager sent to another store; Secure Boot and memory integrity off.
    bcd = "\\Registry\\Machine\\BCD00000000\\Objects\\"
    control = "\\Registry\\Machine\\System\\CurrentControlSet\\Control"
    boot_manager = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}"
    loader = "{b7a6e2f0-1c9a-11ee-9f2b-0800275e4c2d}"
    loader_settings = "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}"
    global_settings = "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}"

    def utf16(text):
        return text.encode("utf-16-le").hex(" ")

    def objects(*names):
        return "".join(utf16(name) + " 00 00 " for name in names) + "00 00"

    def bcd_object(name, kind, elements):
        keys = {bcd + name + "\\Description": {"values": [{"name": "Type", "type": "dword", "data": kind}]}}
        for element, value in elements.items():
            keys[bcd + name + "\\Elements\\" + element] = {"values": [dict(name="Element", **value)]}
        return keys

    weakened = {ems: {"subkeys": ["16000020"]}}
    weakened.update(bcd_object(boot_manager, 0x10100002, {
        "12000004": {"type": "sz", "data": "Windows Boot Manager"},
        "14000006": {"type": 7, "hex": objects(global_settings)},
        "22000023": {"type": "sz", "data": "\\EFI\\Microsoft\\Boot\\BCD.alt"},
        "23000003": {"type": "sz", "data": loader},
    }))
    weakened.update(bcd_object(loader, 0x10200003, {
        "12000002": {"type": "sz", "data": "\\Windows\\system32\\winload.efi"},
        "12000004": {"type": "sz", "data": "Windows 10"},
        "14000006": {"type": 7, "hex": objects(loader_settings)},
        "16000009": {"type": "binary", "hex": "00"},
        "16000049": {"type": "binary", "hex": "01"},
    }))
    weakened.update(bcd_object(loader_settings, 0x20200003, {
        "14000006": {"type": 7, "hex": objects(global_settings)},
        "16000048": {"type": "binary", "hex": "01"},
    }))
    weakened.update(bcd_object(global_settings, 0x20100000, {}))
    weakened[control] = {"values": [{"name": "SystemStartOptions", "type": "sz", "data": " TESTSIGNING  NOINTEGRITYCHECKS"}]}
    weakened[control + "\\SecureBoot\\State"] = {"values": [{"name": "UEFISecureBootEnabled", "type": "dword", "data": 0}]}
    weakened[control + "\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity"] = {
        "values": [{"name": "Enabled", "type": "dword", "data": 0}]}
    # Its firmware: Secure Boot off, a db of Microsoft's 2011 certificates only (from the shipped
    # Secure Boot objects) and an empty dbx.
    objects = os.path.join(HERE, "..", "third_party", "secureboot-objects", "db")
    x509 = bytes.fromhex("a159c0a5e494a74a87b5ab155c2bf072")  # EFI_CERT_X509_GUID, as stored
    owner = bytes.fromhex("bd9afa775903324dbd6028f4e78f784b")  # Microsoft's owner GUID, as stored
    db = b""
    for name in ("MicWinProPCA2011_2011-10-19.der", "MicCorUEFCA2011_2011-06-27.der"):
        with open(os.path.join(objects, name), "rb") as f:
            der = f.read()
        db += x509 + struct.pack("<III", 28 + 16 + len(der), 0, 16 + len(der)) + owner + der
    with open(os.path.join(IMAGES, "weakened_db.esl"), "wb") as out:
        out.write(db)
    image_security = "d719b2cb-3d3a-4596-a3bc-dad00e67656f"
    machine("weakened_boot", [system_disk(system)],
            "A clean disk, but boot settings that let unsigned and test-signed drivers load, and firmware "
            "in setup mode (no platform key), Secure Boot off, its revocation list empty.",
            registry=weakened,
            firmware={"type": "uefi", "secureBoot": False, "setupMode": True,
                      "variables": [{"name": "db", "guid": image_security, "file": "images/weakened_db.esl"},
                                    {"name": "dbx", "guid": image_security, "hex": ""}]})
    machine("unreadable", [system_disk(system, readPaths={"standard": "fails", "ata": "timeout",
                                                          "scsi": "refuses", "ide": "refuses"})],
            "A disk that answers no read at all.")


if __name__ == "__main__":
    main()
