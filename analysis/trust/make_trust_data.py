#!/usr/bin/env python3
"""Writes the built-in trust and revocation data as C++ tables (analysis/trust/trust_tables.h).

    python3 analysis/trust/make_trust_data.py OBJECTS_FOLDER OUTPUT.cpp

OBJECTS_FOLDER is the vendored copy of the Secure Boot objects (third_party/secureboot-objects):
the five db certificates (db/*.der, by the names below) and the revocation list
(dbx/dbx_info_msft_latest.json). Run by CMake at build time, so the program carries the data and
reads no file for it: the Windows exe stays a single file.

The list is taken as it is, with what is checked here and refused with a message (the build stops)
rather than written out wrong: each hash is 64 hexadecimal digits or empty, an image entry has at
least one hash, a thumbprint is 40 digits, an SVN value is 64 digits. Texts and hashes lose their
trailing blanks ("bootx64.efi ", and twenty ia32 flat hashes); hashes are written as bytes,
thumbprints in lower case. Eleven x64 entries of 2026-04-09 give a SHA-1 of the file as their
"flatHash" (40 digits): it is kept apart (FlatSha1), never taken for a SHA-256.
"""
import json
import os
import re
import sys

# The db certificates: file, the name that verdicts give it (its subject's CN), its role
# (trust::DbRole).
DB = [
    ("MicWinProPCA2011_2011-10-19.der", "Microsoft Windows Production PCA 2011", "Windows"),
    ("MicCorUEFCA2011_2011-06-27.der", "Microsoft Corporation UEFI CA 2011", "ThirdParty"),
    ("windows_uefi_ca_2023.der", "Windows UEFI CA 2023", "Windows"),
    ("microsoft_uefi_ca_2023.der", "Microsoft UEFI CA 2023", "ThirdParty"),
    ("microsoft_option_rom_uefi_ca_2023.der", "Microsoft Option ROM UEFI CA 2023", "OptionRom"),
]

# The list's architectures, as trust::Architecture names them.
ARCHITECTURES = [("x64", "X64"), ("ia32", "Ia32"), ("aarch64", "Arm64"), ("arm", "Arm")]

HEX64 = re.compile(r"^[0-9A-Fa-f]{64}$")
HEX40 = re.compile(r"^[0-9A-Fa-f]{40}$")


def fail(text):
    sys.exit("make_trust_data.py: " + text)


def literal(text):
    """A C++ string literal of UTF-8 text: printable ASCII as it is, every other byte in octal."""
    out = '"'
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\?' or byte < 0x20 or byte > 0x7E:
            out += "\\%03o" % byte
        else:
            out += char
    return out + '"'


def byte_list(data, indent):
    lines = []
    for at in range(0, len(data), 16):
        lines.append(indent + "".join("0x%02X," % b for b in data[at:at + 16]))
    return "\n".join(lines)


def bytes_text(data):
    return "".join("0x%02X," % b for b in data or b"")


class TextPool:
    """The texts of the tables, each once, end to end with a NUL after each: rows name a text by
    its offset, so that the tables hold no pointers and need no relocation when the program loads."""

    def __init__(self):
        self.offsets = {}
        self.pieces = []
        self.size = 0

    def offset(self, text):
        if "\0" in text:
            fail("a text holds a NUL character: %r" % text)
        if text not in self.offsets:
            self.offsets[text] = self.size
            self.pieces.append(text)
            self.size += len(text.encode("utf-8")) + 1
        return self.offsets[text]

    def definition(self, name):
        lines = ["const char %s[] =" % name]
        for text in self.pieces or [""]:
            lines.append("    %s\\000\"" % literal(text)[:-1])
        lines[-1] += ";"
        return lines


def boolean(value):
    return "true" if value else "false"


def hash_bytes(text, what):
    text = text.strip()
    if text == "":
        return None
    if not HEX64.match(text):
        fail("%s is not 64 hexadecimal digits: %r" % (what, text))
    return bytes.fromhex(text)


def main():
    if len(sys.argv) != 3:
        fail("usage: make_trust_data.py OBJECTS_FOLDER OUTPUT.cpp")
    folder, output = sys.argv[1], sys.argv[2]
    with open(os.path.join(folder, "dbx", "dbx_info_msft_latest.json"), encoding="utf-8") as f:
        dbx = json.load(f)

    out = ["// Written by analysis/trust/make_trust_data.py from third_party/secureboot-objects; do not edit.",
           '#include "analysis/trust/trust_tables.h"', "", "namespace trust::tables {", ""]

    # The db certificates, each DER in an array of its own.
    for index, (name, _, _) in enumerate(DB):
        with open(os.path.join(folder, "db", name), "rb") as f:
            der = f.read()
        if len(der) < 16 or der[0] != 0x30:
            fail("db/%s is not a DER certificate" % name)
        out.append("static const uint8_t Der%d[] = {  // db/%s" % (index, name))
        out.append(byte_list(der, "    "))
        out.append("};")
    out.append("const DbRow Db[] = {")
    for index, (_, name, role) in enumerate(DB):
        out.append("    {%s, DbRole::%s, Der%d, sizeof Der%d}," % (literal(name), role, index, index))
    out.append("};")
    out.append("const std::size_t DbCount = sizeof Db / sizeof Db[0];")
    out.append("")

    images = dbx.get("images", {})
    unknown = set(images) - {key for key, _ in ARCHITECTURES}
    if unknown:
        fail("unknown architectures in the list: %s" % ", ".join(sorted(unknown)))
    texts = TextPool()
    out.append("const ImageRow Images[] = {")
    count = 0
    for key, arch in ARCHITECTURES:
        for number, entry in enumerate(images.get(key, [])):
            what = "images.%s[%d]" % (key, number)
            if entry.get("hashType", "SHA256") != "SHA256":
                fail("%s: hash type %r" % (what, entry.get("hashType")))
            authenticode = hash_bytes(entry.get("authenticodeHash", ""), what + ".authenticodeHash")
            flat_text = entry.get("flatHash", "").strip()
            flat_sha1 = None
            if HEX40.match(flat_text):
                flat_sha1 = bytes.fromhex(flat_text)
                flat_text = ""
            flat = hash_bytes(flat_text, what + ".flatHash")
            if authenticode is None and flat is None:
                fail("%s has neither hash" % what)
            optional = entry.get("isOptional", "false")
            if optional not in ("true", "false"):
                fail("%s: isOptional %r" % (what, optional))
            out.append("    {Architecture::%s, {%s}, {%s}, {%s}, %s, %s, %s, %s, %s, %s, %s, %s}," % (
                arch, bytes_text(authenticode), bytes_text(flat), bytes_text(flat_sha1), boolean(authenticode),
                boolean(flat), boolean(flat_sha1), optional,
                texts.offset(entry.get("filename", "").strip()), texts.offset(entry.get("description", "").strip()),
                texts.offset(entry.get("signingAuthority", "").strip()),
                texts.offset(entry.get("dateOfAddition", "").strip())))
            count += 1
    if count == 0:
        fail("the list holds no images")
    out.append("};")
    out.append("const std::size_t ImageCount = sizeof Images / sizeof Images[0];")
    out.append("")

    out.append("const CertificateRow Certificates[] = {")
    certificates = dbx.get("certificates", [])
    for number, entry in enumerate(certificates):
        thumbprint = entry.get("thumbprint", "")
        if not HEX40.match(thumbprint):
            fail("certificates[%d].thumbprint is not 40 hexadecimal digits: %r" % (number, thumbprint))
        out.append("    {%s, %s, %s, %s}," % (literal(thumbprint.lower()), literal(entry.get("subjectName", "").strip()),
                                              literal(entry.get("description", "").strip()),
                                              literal(entry.get("dateOfAddition", "").strip())))
    if not certificates:
        out.append("    {\"\", \"\", \"\", \"\"},  // none: a placeholder that CertificateCount leaves out")
    out.append("};")
    out.append("const std::size_t CertificateCount = %d;" % len(certificates))
    out.append("")

    out.append("const SvnRow Svns[] = {")
    svns = dbx.get("svns", [])
    for number, entry in enumerate(svns):
        value = hash_bytes(entry.get("value", ""), "svns[%d].value" % number)
        if value is None:
            fail("svns[%d] has no value" % number)
        out.append("    {{%s}, %s, %s}," % (bytes_text(value), literal(entry.get("filename", "").strip()),
                                           literal(entry.get("description", "").strip())))
    if not svns:
        out.append("    {{}, \"\", \"\"},  // none: a placeholder that SvnCount leaves out")
    out.append("};")
    out.append("const std::size_t SvnCount = %d;" % len(svns))
    out.append("")
    out.extend(texts.definition("ImageText"))
    out.append("")
    out.append("}  // namespace trust::tables")

    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")

if __name__ == "__main__":
    main()
