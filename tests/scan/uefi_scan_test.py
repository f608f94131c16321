#!/usr/bin/env python3
"""The UEFI boot path end to end: disks with an EFI system partition made with sgdisk, mkfs.fat and
mtools, scanned by the console front end on a described machine and as offline images, and what it
reports checked against The Sleuth Kit (fls, icat) and sha256sum.

Usage: uefi_scan_test.py KESTREL EXAMPLES_FOLDER SCHEMA VALIDATOR WORK_FOLDER [EFI_SAMPLES]
"""
import hashlib
import importlib.util
import json
import os
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_scan import report_scan  # noqa: E402

KESTREL, EXAMPLES, SCHEMA, VALIDATOR, WORK = sys.argv[1:6]
SAMPLES = sys.argv[6] if len(sys.argv) > 6 else ""
found = importlib.util.spec_from_file_location("make_uefi_example", os.path.join(EXAMPLES, "make_uefi_example.py"))
example = importlib.util.module_from_spec(found)
found.loader.exec_module(example)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def scan(folder, *args):
    """Runs a report scan in `folder` and returns the JSON report, Kestrel.log's text and what was printed."""
    return report_scan(KESTREL, SCHEMA, VALIDATOR, check, folder, *args)


def tsk_files(image, offset_sectors):
    """Every allocated file of the FAT at `offset_sectors`, by path with backslashes, with its SHA-256."""
    listing = subprocess.run(["fls", "-r", "-p", "-u", "-F", "-o", str(offset_sectors), image], capture_output=True,
                             check=True, text=True).stdout
    files = {}
    for line in listing.splitlines():
        kind, rest = line.split(" ", 1)
        inode, name = rest.split(":\t", 1)
        if name.startswith("$") or "(Volume Label Entry)" in name:
            continue
        data = subprocess.run(["icat", "-o", str(offset_sectors), image, inode.strip("*")], capture_output=True,
                              check=True).stdout
        files["\\" + name.replace("/", "\\")] = hashlib.sha256(data).hexdigest()
    return files


def by_path(esp):
    return {f["path"]: f for f in esp["files"]}


# 1. The demo machine: a GPT disk, a FAT32 ESP, one file the running system does not show.
demo = os.path.join(WORK, "demo")
shutil.rmtree(demo, ignore_errors=True)
subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_uefi_example.py"), demo], check=True,
               stdout=subprocess.DEVNULL)
report, log, out = scan(os.path.join(demo, "run"), "--machine", os.path.join(demo, "uefi.json"))
check(len(report["esps"]) == 1, "the demo disk has one ESP")
esp = report["esps"][0]
check(esp["table"] == "gpt" and esp["partition"] == 1 and esp["fileSystem"] == "FAT32", f"ESP facts: {esp['text']}")
check(esp["readBy"] == "ata" and all(p["state"] == "same" for p in esp["otherPaths"]), "read by ATA, the others the same")
check(esp["fileSystemView"] == "compared", "the stand-in's file system view was compared")
truth = tsk_files(os.path.join(demo, "images", "uefi.img"), 2048)
files = by_path(esp)
check(set(files) == set(truth), f"the files listed are those fls lists: {sorted(set(files) ^ set(truth))}")
for path, digest in truth.items():
    if path in files:
        check(files[path]["sha256"] == digest, f"{path}: SHA-256 as icat's bytes give it")
hidden = files.get("\\EFI\\Microsoft\\Boot\\sysboot.efi", {})
check(hidden.get("findings") == ["notWindowsBootApp", "hiddenFromFileSystem"], f"sysboot.efi's findings: {hidden.get('findings')}")
# The demo's loaders are small images of our own, unsigned: firmware with Microsoft's keys would
# not run them.
unsigned_loaders = {"\\EFI\\Boot\\bootx64.efi", "\\EFI\\Microsoft\\Boot\\bootmgfw.efi",
                    "\\EFI\\Microsoft\\Boot\\bootmgr.efi"}
for path, f in files.items():
    if path.endswith("sysboot.efi"):
        continue
    expected = ["loaderNotTrusted"] if path in unsigned_loaders else []
    check(f["findings"] == expected, f"{path}: findings {f['findings']}")
    check((f["signature"] or {}).get("verdict") == ("unsigned" if f["pe"] else None), f"{path}: {f['signature']}")
check(report["revocationListDate"] == "2026-07-15", "the report names the revocation list's date")
check("revocation list of 2026-07-15" in log, "so does Kestrel.log")
loader = files["\\EFI\\Microsoft\\Boot\\bootmgfw.efi"]
check(loader["pe"] and loader["pe"]["machineText"] == "x64" and loader["pe"]["subsystemText"] == "EFI application",
      "bootmgfw.efi is an x64 EFI application")
check("UEFI boot path" in log and "\\EFI\\Microsoft\\Boot\\sysboot.efi" in log and "HIDDEN from the file system" in log,
      "Kestrel.log carries the block")
check("not a Windows boot file; HIDDEN" in out, "the console table carries the finding")

# The same machine with --no-uefi: no block, no ESP.
report, log, out = scan(os.path.join(demo, "off"), "--machine", os.path.join(demo, "uefi.json"), "--no-uefi")
check(report["esps"] == [] and "UEFI boot path" not in log and report["options"]["uefi"] is False, "--no-uefi leaves it out")

# 2. The same disk read offline as an image: no file system to compare with, the same digests.
report, log, out = scan(os.path.join(demo, "image"), "--image", os.path.join(demo, "images", "uefi.img"))
esp = report["esps"][0]
check(esp["fileSystemView"] == "offline", "an image has no file system view")
check({p: f["sha256"] for p, f in by_path(esp).items()} == truth, "the image's digests are TSK's")

# 3. Ordinary readers shown other bytes: the standard path of a sector inside bootmgfw.efi gives
# zeros, as a bootkit that hides a patch would; the ATA reading holds the truth.
machine = json.load(open(os.path.join(demo, "uefi.json")))
inode = subprocess.run(["ifind", "-o", "2048", "-n", "EFI/Microsoft/Boot/bootmgfw.efi",
                        os.path.join(demo, "images", "uefi.img")], capture_output=True, text=True, check=True).stdout.strip()
blocks = subprocess.run(["istat", "-o", "2048", os.path.join(demo, "images", "uefi.img"), inode], capture_output=True,
                        text=True, check=True).stdout.split("Sectors:")[1].split()
patched = 2048 + int(blocks[3])  # a sector a few in: the volume's sectors are the disk's from 2048 on
machine["disks"][0]["standardView"] = [{"sector": patched, "zeros": True}]
machine["disks"][0]["image"] = os.path.join(demo, "images", "uefi.img")
for f in machine["files"]:
    f["image"] = os.path.join(demo, f["image"])
with open(os.path.join(demo, "patched.json"), "w") as f:
    json.dump(machine, f)
report, log, out = scan(os.path.join(demo, "patched"), "--machine", os.path.join(demo, "patched.json"))
esp = report["esps"][0]
standard = [p for p in esp["otherPaths"] if p["path"] == "standard"][0]
check(standard["state"] == "differs", f"the standard path differs: {standard}")
files = by_path(esp)
check("differsByPath" in files["\\EFI\\Microsoft\\Boot\\bootmgfw.efi"]["findings"], "bootmgfw.efi reads differently")
check(files["\\EFI\\Microsoft\\Boot\\bootmgfw.efi"]["sha256"] == truth["\\EFI\\Microsoft\\Boot\\bootmgfw.efi"],
      "the digest is that of the drive's bytes, not of what ordinary readers are shown")
check(files["\\EFI\\Boot\\bootx64.efi"]["findings"] == ["loaderNotTrusted"], "the other files read the same")

# The running system shows other bytes for one file and a file that the FAT does not hold.
shown = json.load(open(os.path.join(demo, "patched.json")))
shown["disks"][0].pop("standardView")
other_bytes = os.path.join(demo, "other_bootx64.efi")
with open(other_bytes, "wb") as f:
    f.write(example.pe_image(96 * 1024, seed=99))
for f in shown["files"]:
    if f["path"].endswith("\\bootx64.efi"):
        f["image"] = other_bytes
shown["files"].append({"path": "\\Device\\Harddisk0\\Partition1\\EFI\\Boot\\extra.efi", "image": other_bytes})
with open(os.path.join(demo, "shown.json"), "w") as f:
    json.dump(shown, f)
report, log, out = scan(os.path.join(demo, "shown"), "--machine", os.path.join(demo, "shown.json"))
files = by_path(report["esps"][0])
check(files["\\EFI\\Boot\\bootx64.efi"]["findings"] == ["differsFromFileSystem", "loaderNotTrusted"],
      "the file system shows other bytes")
extra = files.get("\\EFI\\Boot\\extra.efi", {})
check(extra.get("findings") == ["onlyInFileSystem"] and extra.get("read") is False, f"a file only the file system shows: {extra}")

def fat16_esp_disk(disk, folders):
    """A 24 MiB disk whose MBR slot of type 0xEF holds a fresh FAT16 volume with `folders`; the
    volume's name for mtools."""
    with open(disk, "wb") as f:
        f.truncate(24 << 20)
    subprocess.run(["sfdisk", "-q", disk], input="start=2048, size=32768, type=ef\n", text=True, check=True)
    subprocess.run(["mkfs.fat", "-F", "16", "--offset", "2048", disk, "16384"], check=True, capture_output=True)
    volume = f"{disk}@@{2048 * 512}"
    for folder in folders:
        subprocess.run(["mmd", "-i", volume, "::/" + folder], check=True)
    return volume


# 4. An MBR disk with a 0xEF slot (FAT16), and what does not belong on an ESP.
mbr_disk = os.path.join(WORK, "mbr.img")
target = fat16_esp_disk(mbr_disk, ["EFI", "EFI/Boot", "EFI/Microsoft", "EFI/Microsoft/Boot", "system32"])
staged = os.path.join(WORK, "staged")
for path, data in [("EFI/Boot/bootx64.efi", b"not a loader at all" * 10),
                   ("EFI/Microsoft/Boot/bootmgfw.efi", example.pe_image(4096, seed=1)),
                   ("EFI/Microsoft/Boot/grubx64.efi", example.pe_image(4096, seed=2)),
                   ("system32/payload.dll", example.pe_image(2048, machine="x86", subsystem=1, seed=3)),
                   ("notes.txt", b"nothing")]:
    with open(staged, "wb") as f:
        f.write(data)
    subprocess.run(["mcopy", "-i", target, staged, "::/" + path], check=True)
report, log, out = scan(os.path.join(WORK, "mbr"), "--image", mbr_disk)
check(len(report["esps"]) == 1 and report["esps"][0]["table"] == "mbr" and report["esps"][0]["fileSystem"] == "FAT16",
      "an MBR slot of type 0xEF is an ESP")
files = by_path(report["esps"][0])
expect = {
    "\\EFI\\Boot\\bootx64.efi": ["loaderNotPe"],
    "\\EFI\\Microsoft\\Boot\\bootmgfw.efi": ["loaderNotTrusted"],
    "\\EFI\\Microsoft\\Boot\\grubx64.efi": ["foreignLoader"],
    "\\system32": ["rootFolder"],
    "\\system32\\payload.dll": [],
}
for path, findings in expect.items():
    check(path in files and files[path]["findings"] == findings, f"{path}: {files.get(path, {}).get('findings')}")
check("\\notes.txt" not in files, "a text file outside \\EFI is not listed")
check(files.get("\\system32\\payload.dll", {}).get("pe", {}).get("machineText") == "x86", "payload.dll is an x86 image")

# 5. A damaged FAT: bootmgfw.efi's chain (three clusters, in a row on a fresh volume) made to lead
# from its second cluster back to its first, in both FATs.
damaged = os.path.join(WORK, "damaged.img")
shutil.copy(mbr_disk, damaged)
with open(damaged, "r+b") as f:
    f.seek(2048 * 512)
    boot = f.read(512)
    reserved, = struct.unpack_from("<H", boot, 14)
    inode = subprocess.run(["ifind", "-o", "2048", "-n", "EFI/Microsoft/Boot/bootmgfw.efi", damaged], capture_output=True,
                           text=True, check=True).stdout.strip()
    sectors = subprocess.run(["istat", "-o", "2048", damaged, inode], capture_output=True, text=True,
                             check=True).stdout.split("Sectors:")[1].split()
    root_entries, = struct.unpack_from("<H", boot, 17)
    fat_size, = struct.unpack_from("<H", boot, 22)
    data_start = reserved + boot[16] * fat_size + root_entries * 32 // 512
    cluster = (int(sectors[0]) - data_start) // boot[13] + 2
    for fat in range(boot[16]):
        fat_size, = struct.unpack_from("<H", boot, 22)
        f.seek(2048 * 512 + (reserved + fat * fat_size) * 512 + (cluster + 1) * 2)
        f.write(struct.pack("<H", cluster))
report, log, out = scan(os.path.join(WORK, "damaged"), "--image", damaged)
files = by_path(report["esps"][0])
bad = files.get("\\EFI\\Microsoft\\Boot\\bootmgfw.efi", {})
check(bad.get("read") is False and "loop" in (bad.get("notRead") or ""), f"a chain that loops is not read: {bad.get('notRead')}")
check(files["\\EFI\\Microsoft\\Boot\\grubx64.efi"]["read"], "the other files are still read")

# 7. Names that lie: the fallback loader under a long name "ReadMe.txt" whose 8.3 name is
# BOOTX64.EFI (firmware takes either), a long name holding a backslash (which would fake folders),
# one that turns the line around (U+202E) and one with half a character (a lone surrogate). Made by
# mtools, then the folder entries patched in place.
names_disk = os.path.join(WORK, "names.img")
target = fat16_esp_disk(names_disk, ["EFI", "EFI/Boot"])
for name in ["ReadMe.txt", "EvilXname.efi", "RloXname.efi", "SurXname.efi"]:
    with open(staged, "wb") as f:
        f.write(example.pe_image(2048, seed=len(name)))
    subprocess.run(["mcopy", "-i", target, staged, "::/EFI/Boot/" + name], check=True)


def short_checksum(name):
    total = 0
    for byte in name:
        total = (((total & 1) << 7) + (total >> 1) + byte) & 0xFF
    return total


with open(names_disk, "r+b") as f:
    image = bytearray(f.read())
    at = image.index(b"README  TXT")
    image[at:at + 11] = b"BOOTX64 EFI"
    image[at - 32 + 13] = short_checksum(b"BOOTX64 EFI")  # its one long-name entry
    for lead, char in [(b"Evil", "\\"), (b"Rlo", "\u202e"), (b"Sur", "\udc00")]:
        piece = (lead + b"X").decode().encode("utf-16-le")
        at = image.index(piece)
        image[at + len(piece) - 2:at + len(piece)] = char.encode("utf-16-le", "surrogatepass")
    f.seek(0)
    f.write(image)
report, log, out = scan(os.path.join(WORK, "names"), "--image", names_disk)
esp = report["esps"][0]
files = by_path(esp)
readme = files.get("\\EFI\\Boot\\ReadMe.txt", {})
check(readme.get("shortPath") == "\\EFI\\BOOT\\BOOTX64.EFI" and readme.get("findings") == ["loaderNotTrusted"],
      f"a fallback loader under another long name is judged as the loader: {readme.get('shortPath')} {readme.get('findings')}")
check("  \\EFI\\Boot\\ReadMe.txt (8.3 name \\EFI\\BOOT\\BOOTX64.EFI)  " in log, "Kestrel.log shows both names")
check("ReadMe.txt (8.3 name \\EFI\\BOOT\\BOOTX64.EFI)" in out, "the console's row shows both names")
check(all(f["shortPath"] is None for path, f in files.items() if path != "\\EFI\\Boot\\ReadMe.txt"),
      "no other file is judged by its 8.3 name")
separator = [path for path in files if path.startswith("\\EFI\\Boot\\EVILXN")]
check(len(separator) == 1 and not any("name.efi" in path and path.startswith("\\EFI\\Boot\\Evil") for path in files),
      f"a long name holding a backslash is listed by its 8.3 name: {sorted(files)}")
check(any("its long name holds a path separator" in p and "Evil\\name.efi" in p for p in esp["problems"]),
      f"... and said: {esp['problems']}")
check(not any(line.strip().startswith("Evil") or line.strip() == "Evil\\" for line in out.splitlines()),
      "no folder row is made of a name's backslash")
check("\\EFI\\Boot\\Rlo\\u202Ename.efi" in files and "\\EFI\\Boot\\Sur\\uDC00name.efi" in files,
      f"a reordering character and half a character are escaped in the JSON: {sorted(files)}")
check("Rlo\\u202Ename.efi" in log and "Sur\\uDC00name.efi" in log and "\u202e" not in log,
      "... and in Kestrel.log, which stays valid UTF-16")
check("Rlo\\u202Ename.efi" in out and "\u202e" not in out, "... and on the console")

# 6. Real loaders (Debian's, from scripts/fetch-efi-samples) and files signed and changed here.
needed = ["shimx64.efi.signed", "grubx64.efi.signed", "mmx64.efi.signed", "systemd-bootx64.efi", "HashTool.efi"]
if SAMPLES and all(os.path.exists(os.path.join(SAMPLES, name)) and shutil.which(tool) for name in needed
                   for tool in ("sbsign", "openssl")):
    def sample(name):
        with open(os.path.join(SAMPLES, name), "rb") as f:
            return f.read()
    signed = os.path.join(WORK, "signing")
    os.makedirs(signed, exist_ok=True)
    key, cert = os.path.join(signed, "key.pem"), os.path.join(signed, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=Kestrel test key",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    unsigned = os.path.join(signed, "loader.efi")
    with open(unsigned, "wb") as f:
        f.write(sample("systemd-bootx64.efi"))
    subprocess.run(["sbsign", "--key", key, "--cert", cert, "--output", unsigned + ".signed", unsigned], check=True,
                   capture_output=True)
    with open(unsigned + ".signed", "rb") as f:
        self_signed = f.read()
    grub = bytearray(sample("grubx64.efi.signed"))
    grub[0x1000] ^= 0x01  # a byte of its code
    # A GRUB whose .sbat claims an older generation than the level of the shim beside it.
    old_grub = sample("grubx64.efi.signed").replace(b"grub,5,Free Software Foundation", b"grub,4,Free Software Foundation")
    files = [("EFI/Boot/bootx64.efi", sample("shimx64.efi.signed")),
             ("EFI/Boot/mmx64.efi", sample("mmx64.efi.signed")),
             ("EFI/debian/grubx64.efi", sample("grubx64.efi.signed")),
             ("EFI/debian/grub_changed.efi", bytes(grub)),
             ("EFI/debian/grub_old_sbat.efi", old_grub),
             ("EFI/Microsoft/Boot/bootmgfw.efi", self_signed),
             ("EFI/tools/HashTool.efi", sample("HashTool.efi"))]
    real = os.path.join(WORK, "real.img")
    example.make_gpt_fat32_disk(real, files)
    report, log, out = scan(os.path.join(WORK, "real"), "--image", real)
    files = by_path(report["esps"][0])
    expect = {
        "\\EFI\\Boot\\bootx64.efi": ("thirdPartyCa", []),
        "\\EFI\\Boot\\mmx64.efi": ("otherAuthority", []),
        "\\EFI\\debian\\grubx64.efi": ("otherAuthority", []),
        "\\EFI\\debian\\grub_changed.efi": ("invalid", []),
        "\\EFI\\debian\\grub_old_sbat.efi": ("revoked", []),
        "\\EFI\\Microsoft\\Boot\\bootmgfw.efi": ("selfSigned", ["loaderNotTrusted"]),
        "\\EFI\\tools\\HashTool.efi": ("unsigned", []),
    }
    for path, (verdict, findings) in expect.items():
        f = files.get(path, {})
        check((f.get("signature") or {}).get("verdict") == verdict and f.get("findings") == findings,
              f"{path}: {(f.get('signature') or {}).get('text')} {f.get('findings')}")
    revoked = files["\\EFI\\debian\\grub_old_sbat.efi"]["signature"]["revokedBy"] or ""
    check(revoked == "by SBAT: grub generation 4 is below the level 5 of the shim on this partition", f"SBAT: {revoked}")
    shim = files["\\EFI\\Boot\\bootx64.efi"]["signature"]
    check(shim["anchors"] == ["Microsoft Corporation UEFI CA 2011", "Microsoft UEFI CA 2023"], f"shim's anchors: {shim['anchors']}")
    check(files["\\EFI\\Microsoft\\Boot\\bootmgfw.efi"]["signature"]["text"] == "self-signed (Kestrel test key)",
          "the self-signed boot manager names its key")
    # The signer names agree with sbverify's (its names, not its verdicts, are a reference).
    listing = subprocess.run(["sbverify", "--list", os.path.join(SAMPLES, "grubx64.efi.signed")], capture_output=True,
                             text=True).stdout
    signer = files["\\EFI\\debian\\grubx64.efi"]["signature"]["signers"][0]
    check(f"CN={signer}" in listing, f"GRUB's signer {signer!r} is the one sbverify lists")
    check("signature: signed through the third-party UEFI CA" in log, "Kestrel.log words the verdict")
    # The verdicts on GRUB and on GRUB changed after signing agree with osslsigncode verify, which
    # copes with their single signatures (not with shim's two): the digest it calculates is our
    # Authenticode hash, it matches the signed one for GRUB and not for the changed copy, and it
    # finds no trusted issuer for GRUB's signer either.
    if shutil.which("osslsigncode"):
        for name, data in (("grubx64.efi", sample("grubx64.efi.signed")), ("grub_changed.efi", bytes(grub))):
            copy = os.path.join(signed, name)
            with open(copy, "wb") as f:
                f.write(data)
            said = subprocess.run(["osslsigncode", "verify", "-in", copy], capture_output=True, text=True)
            said = said.stdout + said.stderr
            ours = files["\\EFI\\debian\\" + name]
            calculated = [l.split(":", 1)[1].split()[0].lower() for l in said.splitlines() if l.startswith("Calculated message digest")]
            check(calculated == [ours["pe"]["authenticodeSha256"]], f"{name}: osslsigncode's digest {calculated}")
            check(("MISMATCH" in said) == (ours["signature"]["verdict"] == "invalid"), f"{name}: osslsigncode on the digest")
            if name == "grubx64.efi":
                check("unable to get local issuer certificate" in said, "osslsigncode finds no trusted issuer for GRUB either")
else:
    print("skipped: the real loaders and signing tools (scripts/setup fetches and installs them)")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("uefi scan: all checks passed")
