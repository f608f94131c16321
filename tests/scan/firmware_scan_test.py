#!/usr/bin/env python3
"""The firmware's own Secure Boot keys end to end: folders laid out as Linux's efivarfs, built here
from the shipped db certificates and revocation list (third_party/secureboot-objects) and keys made
with openssl, given to the console front end with --efivars beside a disk image whose ESP holds a
loader signed here; what it reports is checked against what was put in, and against the revocation
list's own JSON.

Usage: firmware_scan_test.py KESTREL EXAMPLES_FOLDER SCHEMA VALIDATOR WORK_FOLDER OBJECTS EFI_SAMPLES [OVMF_PK_SCRIPT]
"""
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
import uuid

KESTREL, EXAMPLES, SCHEMA, VALIDATOR, WORK, OBJECTS, SAMPLES = sys.argv[1:8]
OVMF_PK = sys.argv[8] if len(sys.argv) > 8 else ""
found = importlib.util.spec_from_file_location("make_uefi_example", os.path.join(EXAMPLES, "make_uefi_example.py"))
example = importlib.util.module_from_spec(found)
found.loader.exec_module(example)

GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
IMAGE_DB = "d719b2cb-3d3a-4596-a3bc-dad00e67656f"
X509 = "a5c059a1-94e4-4aa7-87b5-ab155c2bf072"
SHA256 = "c1c41626-504c-4092-aca9-41f936934328"
OWNER = "77fa9abd-0359-4d32-bd60-28f4e78f784b"
LOADER = "\\EFI\\Microsoft\\Boot\\bootmgfw.efi"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def signature_list(kind, entries):
    """One EFI_SIGNATURE_LIST of entries of one size."""
    if not entries:
        return b""
    size = 16 + len(entries[0])
    body = b"".join(uuid.UUID(OWNER).bytes_le + entry for entry in entries)
    return uuid.UUID(kind).bytes_le + struct.pack("<III", 28 + len(body), 0, size) + body


def certificates(ders):
    return b"".join(signature_list(X509, [der]) for der in ders)


def efivars(folder, variables):
    """An efivarfs-like folder: a file "Name-guid" per variable, 4 attribute bytes then the data."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for (name, guid), data in variables.items():
        with open(os.path.join(folder, f"{name}-{guid}"), "wb") as f:
            f.write(struct.pack("<I", 0x27) + data)


def scan(folder, *args):
    """Runs a report scan in `folder` and returns the JSON report and Kestrel.log's text."""
    return report_scan(KESTREL, SCHEMA, VALIDATOR, check, folder, *args)[:2]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def certificate(folder, name, subject):
    key, pem, der = (os.path.join(folder, name + suffix) for suffix in (".key", ".pem", ".der"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", subject,
                    "-keyout", key, "-out", pem], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-in", pem, "-outform", "der", "-out", der], check=True)
    return key, pem, read(der)


os.makedirs(WORK, exist_ok=True)
keys = os.path.join(WORK, "keys")
os.makedirs(keys, exist_ok=True)
signing_key, signing_pem, signing_der = certificate(keys, "signer", "/CN=Kestrel PC Maker CA")
_, _, pk_der = certificate(keys, "pk", "/CN=Kestrel Platform Key")
_, _, test_pk_der = certificate(keys, "testpk", "/CN=DO NOT TRUST - Kestrel Test PK")
db_names = ["MicWinProPCA2011_2011-10-19.der", "MicCorUEFCA2011_2011-06-27.der", "windows_uefi_ca_2023.der",
            "microsoft_uefi_ca_2023.der", "microsoft_option_rom_uefi_ca_2023.der"]
microsoft = {name: read(os.path.join(OBJECTS, "db", name)) for name in db_names}

# The shipped dbx update: EFI_TIME, then a WIN_CERTIFICATE whose first field is its length, then lists.
update = read(os.path.join(OBJECTS, "dbx", "DBXUpdate-amd64.bin"))
dbx_lists = update[16 + struct.unpack_from("<I", update, 16)[0]:]
with open(os.path.join(OBJECTS, "dbx", "dbx_info_msft_latest.json"), encoding="utf-8") as f:
    shipped = json.load(f)["images"]["x64"]
x64 = [entry for entry in shipped if entry["authenticodeHash"]]
black_lotus = [entry for entry in x64 if entry["description"].startswith("Black Lotus")]
update_hashes = set()
update_entries = 0
at = 0
while at + 28 <= len(dbx_lists):
    kind = str(uuid.UUID(bytes_le=dbx_lists[at:at + 16]))
    size, header, entry_size = struct.unpack_from("<III", dbx_lists, at + 16)
    if kind == SHA256:
        for e in range(at + 28 + header, at + size, entry_size):
            update_hashes.add(dbx_lists[e + 16:e + entry_size].hex().upper())
            update_entries += 1
    at += size
missing_from_update = [entry for entry in x64 if entry["authenticodeHash"].upper() not in update_hashes]

# The disk: an ESP whose boot manager is systemd-boot signed by the PC maker's key.
loader = os.path.join(WORK, "loader.efi")
with open(loader, "wb") as f:
    f.write(read(os.path.join(SAMPLES, "systemd-bootx64.efi")))
subprocess.run(["sbsign", "--key", signing_key, "--cert", signing_pem, "--output", loader + ".signed", loader],
               check=True, capture_output=True)
disk = os.path.join(WORK, "disk.img")
example.make_gpt_fat32_disk(disk, [("EFI/Microsoft/Boot/bootmgfw.efi", read(loader + ".signed"))])


def loader_file(report):
    return next(file for esp in report["esps"] for file in esp["files"] if file["path"] == LOADER)


# 1. A machine that trusts the PC maker's CA and has applied the shipped dbx update.
good = os.path.join(WORK, "efivars-good")
efivars(good, {("SecureBoot", GLOBAL): b"\x01", ("SetupMode", GLOBAL): b"\x00",
               ("PK", GLOBAL): certificates([pk_der]), ("KEK", GLOBAL): certificates([pk_der]),
               ("db", IMAGE_DB): certificates(list(microsoft.values()) + [signing_der]), ("dbx", IMAGE_DB): dbx_lists})
report, log = scan(os.path.join(WORK, "good"), "--image", disk, "--efivars", good)
firmware = report["firmware"] or {}
check(firmware.get("type") == "uefi" and firmware.get("secureBoot") is True and firmware.get("setupMode") is False,
      f"the facts: {firmware}")
check(f"FIRMWARE       : UEFI, Secure Boot on, setup mode off ({good})\r\n" in log, "the header's FIRMWARE line")
names = {key["name"]: key for key in firmware.get("keys", [])}
check(names.get("PK", {}).get("subjects") == ["Kestrel Platform Key"], f"PK: {names.get('PK')}")
check(names.get("db", {}).get("certificates") == 6 and "Windows UEFI CA 2023" in names["db"]["subjects"], f"db: {names.get('db')}")
check(names.get("dbx", {}).get("hashes") == update_entries, f"dbx: {names.get('dbx')}, expected {update_entries} hashes")
kinds = [finding["kind"] for finding in firmware.get("findings", [])]
expected_kinds = ["dbxOutOfDate"] if missing_from_update else []
check(kinds == expected_kinds, f"the findings of a machine with good keys: {kinds}, expected {expected_kinds}")
check(firmware.get("dbxCompared") == len(x64) and firmware.get("dbxMissing") == len(missing_from_update),
      f"dbx compared with the shipped list: {firmware.get('dbxCompared')}/{firmware.get('dbxMissing')}, expected "
      f"{len(x64)}/{len(missing_from_update)}")
check(firmware.get("ownKeysUsed") is True, "the machine's own keys judge the boot files")
check("Signatures judged by this machine's own db and dbx" in log, "the report says which keys judged")
boot = loader_file(report)
check(boot["signature"]["verdict"] == "otherDbCertificate" and not boot["findings"],
      f"a loader signed by a CA of the machine's db: {boot['signature']['verdict']} {boot['findings']}")
check("signed through Kestrel PC Maker CA of this machine's db" in log, "the verdict's words")
authenticode = boot["pe"]["authenticodeSha256"] if boot.get("pe") else ""

# 2. A machine whose keys are weak: a test platform key, setup mode, Secure Boot off, db of 2011
# only, an empty dbx. The loader's CA is not in its db.
weak = os.path.join(WORK, "efivars-weak")
efivars(weak, {("SecureBoot", GLOBAL): b"\x00", ("SetupMode", GLOBAL): b"\x01",
               ("PK", GLOBAL): certificates([test_pk_der]),
               ("db", IMAGE_DB): certificates([microsoft[db_names[0]], microsoft[db_names[1]]]), ("dbx", IMAGE_DB): b""})
report, log = scan(os.path.join(WORK, "weak"), "--image", disk, "--efivars", weak)
firmware = report["firmware"] or {}
kinds = [finding["kind"] for finding in firmware.get("findings", [])]
check(kinds == ["secureBootOff", "setupMode", "testPlatformKey", "noWindowsCa2023", "dbxOutOfDate"], f"the weak machine's findings: {kinds}")
check(firmware.get("dbxMissing") == len(x64) and firmware.get("dbxMissingBlackLotus") == len(black_lotus) and black_lotus,
      f"an empty dbx lacks every revocation: {firmware.get('dbxMissing')}, {firmware.get('dbxMissingBlackLotus')} Black Lotus")
check(f"dbx lacks {len(x64)} of the {len(x64)} revocations of the list of" in log, "the dbx line")
check("the 2011 certificates it holds are valid until Microsoft Windows Production PCA 2011 2026-10-19, "
      "Microsoft Corporation UEFI CA 2011 2026-06-27" in log,
      "the 2011 certificates' end of validity")
check("KEK : not set" in log and "dbx : empty" in log, "a variable that is not set, and one that is empty")
boot = loader_file(report)
check(boot["signature"]["verdict"] == "selfSigned" and "loaderNotTrusted" in boot["findings"],
      f"a loader the machine's db does not trust: {boot['signature']['verdict']} {boot['findings']}")
check("a loader that this machine's db does not trust" in log, "the finding's words")

# 3. The same loader revoked by the machine's own dbx.
if authenticode:
    revoked = os.path.join(WORK, "efivars-revoked")
    efivars(revoked, {("SecureBoot", GLOBAL): b"\x01", ("SetupMode", GLOBAL): b"\x00", ("PK", GLOBAL): certificates([pk_der]),
                      ("db", IMAGE_DB): certificates([signing_der]),
                      ("dbx", IMAGE_DB): signature_list(SHA256, [bytes.fromhex(authenticode)])})
    report, log = scan(os.path.join(WORK, "revoked"), "--image", disk, "--efivars", revoked)
    boot = loader_file(report)
    check(boot["signature"]["verdict"] == "revoked" and "loaderRevoked" in boot["findings"],
          f"a loader in the machine's dbx: {boot['signature']}")
else:
    check(False, "the loader's Authenticode hash")

# 4. A real platform key: the one Debian's OVMF variable store enrols.
if OVMF_PK:
    pk_file = os.path.join(WORK, "ovmf-pk.bin")
    result = subprocess.run([sys.executable, OVMF_PK, os.path.join(SAMPLES, "OVMF_VARS_4M.ms.fd"), pk_file],
                            capture_output=True, text=True)
    check(result.returncode == 0, f"the OVMF store's PK: {result.stdout}{result.stderr}")
    if result.returncode == 0:
        ovmf = os.path.join(WORK, "efivars-ovmf")
        efivars(ovmf, {("PK", GLOBAL): read(pk_file)})
        report, log = scan(os.path.join(WORK, "ovmf"), "--image", disk, "--efivars", ovmf)
        pk = next(key for key in report["firmware"]["keys"] if key["name"] == "PK")
        check(pk["certificates"] == 1 and pk["subjects"] and not pk["problems"], f"OVMF's PK: {pk}")

# 5. A disk image alone: no firmware, and the header as before.
report, log = scan(os.path.join(WORK, "image"), "--image", disk)
check(report["firmware"] is None and "FIRMWARE" not in log, "an image without --efivars has no firmware")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all passed")
