#!/usr/bin/env python3
"""Writes the data of one UEFI variable of an OVMF variable store to a file: the PK by default.

    ovmf_pk.py VARS.fd OUTPUT [NAME]

VARS.fd is a firmware volume as Debian's ovmf package ships it (OVMF_VARS_4M.ms.fd, whose store
holds Microsoft's KEK and db and a PK of its own): the firmware volume header, then the
authenticated variable store. Only variables in the state VAR_ADDED (0x3F) are taken: a store
that has been written to keeps the deleted copies of a variable before the live one. The variable
is looked for by name under either vendor of the Secure Boot variables (PK and KEK under
EFI_GLOBAL_VARIABLE, db and dbx under EFI_IMAGE_SECURITY_DATABASE). Exits 1 with a line on
standard error when the file is not such a store or holds no such variable.
"""
import struct
import sys
import uuid

AUTHENTICATED_VARIABLE_STORE = uuid.UUID("aaf32c78-947b-439a-a180-2e144ec37792")
VENDORS = {uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c"),  # EFI_GLOBAL_VARIABLE
           uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")}  # EFI_IMAGE_SECURITY_DATABASE
VAR_ADDED = 0x3F
# StartId, State, Reserved, Attributes, MonotonicCount, TimeStamp, PubKeyIndex, NameSize, DataSize,
# VendorGuid.
VARIABLE_HEADER = struct.Struct("<HBBIQ16sIII16s")


def fail(text):
    sys.exit("ovmf_pk.py: " + text)


def find_variable(store, name):
    if len(store) < 0x38 or store[0x28:0x2C] != b"_FVH":
        fail("not a firmware volume")
    header_length = struct.unpack_from("<H", store, 0x30)[0]
    volume_length = min(struct.unpack_from("<Q", store, 0x20)[0], len(store))
    if header_length + 28 > volume_length:
        fail("firmware volume header of %d bytes in %d" % (header_length, volume_length))
    if uuid.UUID(bytes_le=store[header_length:header_length + 16]) != AUTHENTICATED_VARIABLE_STORE:
        fail("no authenticated variable store after the firmware volume header")
    store_size = struct.unpack_from("<I", store, header_length + 16)[0]
    end = min(header_length + store_size, volume_length)
    at = header_length + 28
    found = None
    while at + VARIABLE_HEADER.size <= end:
        start_id, state, _, _, _, _, _, name_size, data_size, vendor = VARIABLE_HEADER.unpack_from(store, at)
        if start_id != 0x55AA:
            break
        name_at = at + VARIABLE_HEADER.size
        data_at = name_at + name_size
        if data_at + data_size > end:
            fail("variable at 0x%x runs past the store's end" % at)
        text = store[name_at:data_at].decode("utf-16-le", "replace").rstrip("\0")
        if state == VAR_ADDED and text == name and uuid.UUID(bytes_le=vendor) in VENDORS:
            found = store[data_at:data_at + data_size]
        at = (data_at + data_size + 3) & ~3
    if found is None:
        fail("no variable %s in the store" % name)
    return found


def main():
    if len(sys.argv) not in (3, 4):
        fail("usage: ovmf_pk.py VARS.fd OUTPUT [NAME]")
    with open(sys.argv[1], "rb") as f:
        store = f.read()
    data = find_variable(store, sys.argv[3] if len(sys.argv) == 4 else "PK")
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
