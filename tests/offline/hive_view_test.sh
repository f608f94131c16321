#!/usr/bin/env bash
# The offline hive view (platform/offline/hive_view.h) on hives made during the run by
# tests/fixtures/make_hive.py (filled by hivex), through the test-only tool hive_dump
# (tests/offline/hive_dump.cpp):
#
# - every key and value of a boot configuration store with more besides (value types by name and
#   by number, the default value, names beyond ASCII in one byte and in UTF-16 a character, a key
#   of 1,000 subkeys, values kept in a cell, in a "db" record, and one of 1.5 MiB) must be what
#   libregf's own regfexport shows, both put in one form; the 1.5 MiB value comes back cut at 1 MiB;
# - data of 1 to 3 bytes held in the value record must be the bytes written (regfexport shows the
#   last bytes of the field instead);
# - a hive whose log was not written back (sequence numbers differ) reads the same;
# - paths are looked up without regard to case, missing and malformed paths give their statuses;
# - damaged files (empty, short, cut, another signature, a bad checksum, a log, random bytes, records
#   and offsets overwritten, bytes flipped at random in the hive bins) give one line "problem: not
#   a registry hive: ..." or StatusFileCorruptError (0xC0000102) for the keys concerned, and never
#   a crash;
# - subkey lists that are indexes naming themselves, each other, one list twice or a chain of
#   indexes (libregf 20201007 follows them with no bound until its stack runs out, SIGSEGV) make the
#   hive refused when they are the root key's, else the key whose list it is damaged; a key among its
#   own subkeys is read as it stands.
#
#   HIVE_DUMP=build/linux/tests/hive_dump MAKE_HIVE=tests/fixtures/make_hive.py PYTHON=/usr/bin/python3 \
#     bash tests/offline/hive_view_test.sh
set -euo pipefail
export LC_ALL=C.UTF-8
: "${HIVE_DUMP:?HIVE_DUMP must name the hive_dump tool}"
: "${MAKE_HIVE:?MAKE_HIVE must name tests/fixtures/make_hive.py}"
PYTHON=${PYTHON:-python3}
command -v regfexport >/dev/null || { echo "missing regfexport (scripts/setup installs libregf-utils)"; exit 1; }
"$PYTHON" -c "import hivex" 2>/dev/null || { echo "missing hivex for $PYTHON (scripts/setup installs python3-hivex)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

BOOTMGR='{9dea862c-5cdd-4e70-acc1-f32b344d4795}'
LOADER='{7619dcc9-fafe-11d9-b411-000476eba25f}'

# The store: a boot manager and a loader as a BCD store holds them, and keys and values of every
# kind the view must read.
"$PYTHON" - "$BOOTMGR" "$LOADER" <<'PY'
import json, sys
bootmgr, loader = sys.argv[1:]
store = {
    f"Description": {"values": [{"name": "KeyName", "type": "sz", "data": "BCD00000000"},
                                {"name": "System", "type": "dword", "data": 1}]},
    f"Objects\\{bootmgr}\\Description": {"values": [{"name": "Type", "type": "dword", "data": 0x10100002}]},
    f"Objects\\{bootmgr}\\Elements\\12000004": {"values": [{"name": "Element", "type": "sz", "data": "Windows Boot Manager"}]},
    f"Objects\\{bootmgr}\\Elements\\23000003": {"values": [{"name": "Element", "type": "sz", "data": loader}]},
    f"Objects\\{bootmgr}\\Elements\\24000001": {"values": [{"name": "Element", "type": "multi_sz", "data": [loader, "{b2721d73-1db4-4c62-bf78-c548a880142d}"]}]},
    f"Objects\\{bootmgr}\\Elements\\25000004": {"values": [{"name": "Element", "type": "binary", "data": "1e00000000000000"}]},
    f"Objects\\{bootmgr}\\Elements\\16000049": {"values": [{"name": "Element", "type": "binary", "data": "01"}]},
    f"Objects\\{loader}\\Description": {"values": [{"name": "Type", "type": "dword", "data": 0x10200003}]},
    f"Objects\\{loader}\\Elements\\11000001": {"values": [{"name": "Element", "type": "binary", "data": "00" * 16 + "06000000" + "00" * 28}]},
    f"Objects\\{loader}\\Elements\\12000002": {"values": [{"name": "Element", "type": "sz", "data": "\\Windows\\system32\\winload.efi"}]},
    f"Objects\\{loader}\\Elements\\16000048": {"values": [{"name": "Element", "type": "binary", "data": "01"}]},
    f"Objects\\{loader}\\Elements\\250000c2": {"values": [{"name": "Element", "type": "binary", "data": "0000"}]},
    f"Objects\\{loader}\\Elements\\26000010": {"values": [{"name": "Element", "type": "binary", "data": "000001"}]},
    "Kinds": {"values": [
        {"type": "sz", "data": "the default value"},
        {"name": "Expand", "type": "expand_sz", "data": "%SystemRoot%\\system32"},
        {"name": "None", "type": 0, "data": ""},
        {"name": "Numbered", "type": 0x20000, "data": "deadbeef01"},
        {"name": "Quad", "type": "qword", "data": 0x123456789ABCDEF0},
        {"name": "Dword", "type": "dword", "data": 4294967295},
        {"name": "Big endian", "type": 5, "data": "01020304"},
        {"name": "Empty text", "type": "sz", "data": ""},
        {"name": "No zero", "type": "sz", "hex": "41004200430044004500"},
        {"name": "Wert ä", "type": "sz", "data": "Grüße"},
        {"name": "Значение", "type": "binary", "data": "0102030405"},
    ]},
    "Sizes": {"values": [
        {"name": "Cell", "type": "binary", "hex": "c3", "repeat": 16000},
        {"name": "Segments", "type": "binary", "hex": "0123456789", "repeat": 8000},
        {"name": "Large", "type": "binary", "hex": "a1b2c3d4e5f60718", "repeat": 196608 + 1},
    ]},
    "Ünïcödé": {},
    "Ключ\\Unterschlüssel": {"values": [{"name": "Ключ", "type": "dword", "data": 7}]},
    "Empty\\Deeper\\Deepest": {},
}
for i in range(1000):
    store[f"Many\\Entry {i:04d}"] = {"values": [{"name": "Index", "type": "dword", "data": i}]} if i % 100 == 0 else {}
with open("store.json", "w", encoding="utf-8") as f:
    json.dump(store, f, ensure_ascii=False)
PY
"$PYTHON" "$MAKE_HIVE" store.json store.hive --root-name NewStoreRoot
"$PYTHON" "$MAKE_HIVE" store.json dirty.hive --root-name NewStoreRoot --dirty

# Both listings in one form: "key<TAB>path" and "value<TAB>path<TAB>name<TAB>type<TAB>size<TAB>data",
# the data as text for strings (to the first zero; libregf shortens strings to it, so their size is
# left out), as a number for dwords and qwords of their size, else in hexadecimal. A value cut at
# 1 MiB has the size "cut" and its first 1 MiB; regfexport's must be longer. Data of 1 to 3 bytes
# that is not a string is "held" (checked against what was written, below).
cat >normalise.py <<'PY'
import struct, sys

CUT = 1 << 20
TYPES = {"REG_NONE": 0, "REG_SZ": 1, "REG_EXPAND_SZ": 2, "REG_BINARY": 3, "REG_DWORD_LITTLE_ENDIAN": 4,
         "REG_DWORD_BIG_ENDIAN": 5, "REG_LINK": 6, "REG_MULTI_SZ": 7, "REG_RESOURCE_LIST": 8,
         "REG_FULL_RESOURCE_DESCRIPTOR": 9, "REG_RESOURCE_REQUIREMENTS_LIST": 10, "REG_QWORD_LITTLE_ENDIAN": 11}


def text(data):
    units = [data[i:i + 2] for i in range(0, len(data) - 1, 2)]
    if b"\0\0" in units:
        units = units[:units.index(b"\0\0")]
    return b"".join(units).decode("utf-16-le", "replace")


def value_line(path, name, kind, size, data, cut):
    if kind in (1, 2):
        shown, size = text(data), "-"
    elif cut:
        shown, size = data[:CUT].hex(), "cut"
    elif 1 <= len(data) <= 3:
        shown = "held"
    elif kind in (4, 5) and len(data) == 4:
        shown = str(struct.unpack("<I" if kind == 4 else ">I", data)[0])
    elif kind == 11 and len(data) == 8:
        shown = str(struct.unpack("<Q", data)[0])
    else:
        shown = data.hex()
    return "\t".join(["value", path, name, str(kind), str(size), shown])


def ours(lines):
    for line in lines:
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "key":
            yield line.rstrip("\n")
        elif fields[0] == "value":
            data = bytes.fromhex(fields[5])
            yield value_line(fields[1], fields[2], int(fields[3]), len(data), data, fields[4] == "cut")
        else:
            yield line.rstrip("\n")


def regfexport(lines, root):
    out, path, value = [], None, None

    def finish():
        if value:
            kind, size, data, shown = value["type"], value["size"], value["data"], value.get("text")
            if kind in (1, 2) or (shown is not None and kind in (4, 5, 11)):
                out.append("\t".join(["value", path, value["name"], str(kind), "-" if kind in (1, 2) else str(size), shown or ""]))
            else:
                out.append(value_line(path, value["name"], kind, size, bytes(data), size > CUT))

    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("Key path: "):
            finish()
            value = None
            full = line[len("Key path: "):]
            path = "" if full == root else full[len(root) + 1:]
            out.append("key\t" + path)
        elif line.startswith("Value: "):
            finish()
            name = line.split(" ", 2)[2]
            value = {"name": "" if name == "(default)" else name, "data": bytearray()}
        elif line.startswith("Type: ") and value is not None:
            kind = line[len("Type: "):]
            value["type"] = int(kind.split(": ")[1], 16) if kind.startswith("unknown: ") else TYPES[kind[kind.rindex("(") + 1:-1]]
        elif line.startswith("Data size: ") and value is not None:
            value["size"] = int(line[len("Data size: "):])
        elif line.startswith("Data: ") and value is not None:
            value["text"] = line[len("Data: "):]
        elif value is not None and len(line) > 10 and line[8:10] == ": " and all(c in "0123456789abcdef" for c in line[:8]):
            if len(value["data"]) < CUT:
                value["data"] += bytes.fromhex(line[10:59].replace(" ", ""))
    finish()
    return out


if sys.argv[1] == "ours":
    print("\n".join(ours(sys.stdin)))
else:
    print("\n".join(regfexport(sys.stdin, sys.argv[2])))
PY

# Every key and value, against regfexport.
status=0
"$HIVE_DUMP" store.hive >store.dump 2>store.problems || status=$?
((status == 0)) && [ ! -s store.problems ] || fail "the store: hive_dump exit $status: $(cat store.problems)"
regfexport store.hive >store.regfexport 2>/dev/null || fail "regfexport does not read the store"
"$PYTHON" normalise.py ours <store.dump >store.ours
"$PYTHON" normalise.py regfexport NewStoreRoot <store.regfexport >store.theirs
if ! diff store.theirs store.ours >store.diff; then
  fail "the store differs from regfexport's (< regfexport, > ours):"
  head -n 40 store.diff | cut -c1-300
fi
keys=$(grep -c '^key' store.ours || true)
values=$(grep -c '^value' store.ours || true)
((keys >= 1000 && values >= 35)) || fail "the store: only $keys keys and $values values"

# What was written, for the values that regfexport does not show as written: data of 1 to 3 bytes,
# the cut value, a string without its zero.
"$PYTHON" - "$BOOTMGR" "$LOADER" <<'PY' || failures=$((failures + 1))
import json, sys
bootmgr, loader = sys.argv[1:]
dump = {}
for line in open("store.dump", encoding="utf-8"):
    fields = line.rstrip("\n").split("\t")
    if fields[0] == "value":
        dump[(fields[1], fields[2])] = (int(fields[3]), fields[4], fields[5])
large = bytes.fromhex("a1b2c3d4e5f60718") * (196608 + 1)
expected = {
    (f"Objects\\{bootmgr}\\Elements\\16000049", "Element"): (3, "whole", "01"),
    (f"Objects\\{loader}\\Elements\\16000048", "Element"): (3, "whole", "01"),
    (f"Objects\\{loader}\\Elements\\250000c2", "Element"): (3, "whole", "0000"),
    (f"Objects\\{loader}\\Elements\\26000010", "Element"): (3, "whole", "000001"),
    ("Kinds", "No zero"): (1, "whole", "41004200430044004500"),
    ("Sizes", "Large"): (3, "cut", large[:1 << 20].hex()),
}
bad = [f"{key}: {dump.get(key, 'missing')!s:.80} where {want!s:.80} was written" for key, want in expected.items() if dump.get(key) != want]
for line in bad:
    print("FAIL:", line)
sys.exit(1 if bad else 0)
PY

# A hive whose log was not written back: the same keys and values.
"$PYTHON" - <<'PY' || fail "make_hive --dirty left the sequence numbers equal"
import struct, sys
sys.exit(len(set(struct.unpack_from("<II", open("dirty.hive", "rb").read(), 4))) != 2)
PY
"$HIVE_DUMP" dirty.hive >dirty.dump 2>&1 || fail "the dirty hive: hive_dump exit $?: $(head -n 3 dirty.dump)"
cmp -s store.dump dirty.dump || fail "the dirty hive reads otherwise than the same hive flushed"

# Lookups: PATH, then the key's path as stored, or the status both calls give.
while IFS='|' read -r path stored; do
  status=0
  "$HIVE_DUMP" store.hive "$path" >lookup.dump 2>&1 || status=$?
  case $stored in
    0x*)
      printf 'key\t%s\nstatus\t%s\tvalues\t%s\nstatus\t%s\tsubkeys\t%s\n' "$path" "$path" "$stored" "$path" "$stored" >lookup.want
      ((status == 1)) || fail "lookup of $path: exit $status, where 1 was due" ;;
    *)
      # The stored key's lines from the whole listing, its path put as given.
      # (awk -v would take the backslashes as escapes.)
      STORED=$stored GIVEN=$path awk -F'\t' -v OFS='\t' '
        BEGIN { stored = ENVIRON["STORED"]; given = ENVIRON["GIVEN"] }
        ($2 == stored || index($2, stored "\\") == 1) { $2 = given substr($2, length(stored) + 1); print }' store.dump >lookup.want
      [ -s lookup.want ] || fail "lookup of $path: the store has no key $stored"
      ((status == 0)) || fail "lookup of $path: exit $status" ;;
  esac
  cmp -s lookup.want lookup.dump || { fail "lookup of $path:"; diff lookup.want lookup.dump | head -n 6 | cut -c1-200 || true; }
done <<EOF
OBJECTS\\${BOOTMGR^^}\\elements|Objects\\$BOOTMGR\\Elements
objects\\$LOADER\\ELEMENTS\\16000048|Objects\\$LOADER\\Elements\\16000048
many\\ENTRY 0999|Many\\Entry 0999
ÜNÏCÖDÉ|Ünïcödé
КЛЮЧ\\UNTERSCHLÜSSEL|Ключ\\Unterschlüssel
Objects\\{00000000-0000-0000-0000-000000000000}|0xC0000034
Objects\\$BOOTMGR\\Description\\Type|0xC0000034
Many\\Entry 1000|0xC0000034
Objects\\\\$BOOTMGR|0xC0000033
Objects\\|0xC0000033
\\Objects|0xC0000033
EOF

# Damaged files, made from a small store. Each must give exit 0 or 1, one "problem: not a registry
# hive: ..." line when refused, and no status but StatusFileCorruptError.
"$PYTHON" - "$BOOTMGR" <<'PY'
import json, sys
bootmgr = sys.argv[1]
small = {
    f"Objects\\{bootmgr}\\Description": {"values": [{"name": "Type", "type": "dword", "data": 0x10100002}]},
    f"Objects\\{bootmgr}\\Elements\\12000004": {"values": [{"name": "Element", "type": "sz", "data": "Windows Boot Manager"}]},
    f"Objects\\{bootmgr}\\Elements\\16000049": {"values": [{"name": "Element", "type": "binary", "data": "01"}]},
    f"Objects\\{bootmgr}\\Elements\\14000006": {"values": [{"name": "Element", "type": "multi_sz", "data": ["{a}", "{b}"]}]},
    "Sizes": {"values": [{"name": "Segments", "type": "binary", "hex": "0123456789", "repeat": 8000}]},
}
json.dump(small, open("small.json", "w"))
PY
"$PYTHON" "$MAKE_HIVE" small.json small.hive --root-name NewStoreRoot
"$PYTHON" - "$BOOTMGR" <<'PY'
import os, random, struct, sys
import hivex

bootmgr = sys.argv[1]
hive = open("small.hive", "rb").read()
os.makedirs("damaged", exist_ok=True)


def checksum(base):
    value = 0
    for (dword,) in struct.iter_unpack("<I", bytes(base[:508])):
        value ^= dword
    return {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(value, value)


def write(name, data, sealed=False):
    data = bytearray(data)
    if sealed:
        struct.pack_into("<I", data, 508, checksum(data))
    open(os.path.join("damaged", name), "wb").write(data)


# Where hivex finds the records (its handles are file offsets of the cells).
h = hivex.Hivex("small.hive")
node = h.root()
for name in ("Objects", bootmgr):
    node = h.node_get_child(node, name)
elements = h.node_get_child(node, "Elements")
type_value = h.node_get_value(h.node_get_child(node, "Description"), "Type")
sizes = h.node_get_child(h.root(), "Sizes")
segments_value = h.node_get_value(sizes, "Segments")
sz_value = h.node_get_value(h.node_get_child(elements, "12000004"), "Element")


def patched(at, raw):
    data = bytearray(hive)
    data[at:at + len(raw)] = raw
    return data


write("empty", b"")
write("short", hive[:3000])
write("base_block_only", hive[:4096 + 40])
write("cut_in_first_bin", hive[:6000])
write("cut_in_half", hive[:len(hive) // 2])
write("signature", b"regg" + hive[4:])
write("checksum", patched(48, b"X"))
write("log", patched(28, struct.pack("<I", 1)), sealed=True)
write("bins_size", patched(40, struct.pack("<I", 0x7FFFF000)), sealed=True)
write("root_offset", patched(36, struct.pack("<I", 0x7FFFFFF0)), sealed=True)
write("random", random.Random(1).randbytes(65536))
write("random_after_signature", b"regf" + random.Random(2).randbytes(65532))
write("bin_signature", patched(4096, b"hbix"))
# Records and offsets inside the bins: the key Elements' record, its subkey list's offset, its
# subkey count; a value's record, its data's offset, its length (a 1.5 MiB sz over a small cell),
# the segment list of the "db" record.
write("key_record", patched(elements + 4, b"xx"))
write("subkey_list", patched(elements + 4 + 28, struct.pack("<I", 0x00FFFFF0)))
write("subkey_count", patched(elements + 4 + 20, struct.pack("<I", 7)))
write("value_record", patched(type_value + 4, b"xx"))
write("value_data_offset", patched(sz_value + 4 + 8, struct.pack("<I", 0x00FFFFF0)))
write("value_data_length", patched(sz_value + 4 + 4, struct.pack("<I", 0x00180000)))
db = 4096 + struct.unpack_from("<I", hive, segments_value + 4 + 8)[0]
write("segment_list", patched(db + 4 + 4, struct.pack("<I", 0x00FFFFF0)))
write("segment_count", patched(db + 4 + 2, struct.pack("<H", 1)))
# A key among its own subkeys: the first entry of Elements' list names the boot manager's key.
elements_list = 4096 + struct.unpack_from("<I", hive, elements + 4 + 28)[0]
write("own_subkey", patched(elements_list + 4 + 4, struct.pack("<I", node - 4096)))
# Bytes flipped at random in the hive bins: 150 copies, 1 to 16 bytes each.
r = random.Random(3)
for n in range(150):
    data = bytearray(hive)
    for _ in range(r.randint(1, 16)):
        data[r.randrange(4096, len(data))] ^= 1 << r.randrange(8)
    write(f"flipped_{n:03d}", data)
PY

# Subkey lists made indexes ("ri") that name themselves, each other, a list twice, or the list at the
# end of a chain of 100,000 indexes (see index_hive_list.py).
index_list() {
  local name=$1
  shift
  "$PYTHON" "$(dirname "$MAKE_HIVE")/index_hive_list.py" small.hive "damaged/$name" "$@" || fail "index_hive_list: $name"
}
index_list root_index_self "="
index_list index_self "Objects\\$BOOTMGR\\Elements=Objects\\$BOOTMGR\\Elements"
index_list index_loop "Objects\\$BOOTMGR=Objects\\$BOOTMGR\\Elements" "Objects\\$BOOTMGR\\Elements=Objects\\$BOOTMGR"
index_list index_twice "Objects\\$BOOTMGR=Objects\\$BOOTMGR\\Elements,Objects\\$BOOTMGR\\Elements"
index_list index_chain --chain "Objects\\$BOOTMGR\\Elements" 100000
# The first, its bins 512 bytes past where their headers say they start, after bytes that are no
# hive bin's header (libregf passes over them and reads each cell at its offset from where its
# bin's header says the bin starts), with a root record of no subkeys where the cells would lie
# unmoved: the lists must be read where libregf reads them.
"$PYTHON" - <<'PY'
import struct
hive = bytearray(open("damaged/root_index_self", "rb").read())
root = struct.unpack_from("<I", hive, 36)[0]
size = -struct.unpack_from("<i", hive, 4096 + root)[0]
decoy = bytearray(hive[4096 + root:4096 + root + size])
struct.pack_into("<I", decoy, 4 + 20, 0)
gap = bytearray(512)
gap[root:root + size] = decoy
hive[4096:4096] = gap
struct.pack_into("<I", hive, 40, struct.unpack_from("<I", hive, 40)[0] + 512)
value = 0
for (dword,) in struct.iter_unpack("<I", bytes(hive[:508])):
    value ^= dword
struct.pack_into("<I", hive, 508, {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(value, value))
open("damaged/root_index_self_moved", "wb").write(hive)
PY

# Files that must be refused, with the words of their problem.
while IFS='|' read -r name words; do
  status=0
  "$HIVE_DUMP" "damaged/$name" >damaged.out 2>damaged.err || status=$?
  if ((status != 1)) || [ "$(wc -l <damaged.err)" -ne 1 ] || ! grep -q "^problem: not a registry hive: .*$words" damaged.err; then
    fail "$name: exit $status, where the problem \"...$words...\" was due: $(head -c 300 damaged.err)"
  fi
done <<'EOF'
empty|0 bytes, fewer than a base block and a hive bin
short|3000 bytes
signature|does not start with "regf"
random|does not start with "regf"
checksum|checksum
log|transaction log
root_index_self|its root key cannot be read: its subkey index (offset 0x[0-9A-F]*) names itself
root_index_self_moved|its root key cannot be read: its subkey index (offset 0x[0-9A-F]*) names itself
EOF

# Every damaged file: refused in one line, or read with StatusFileCorruptError for what is damaged;
# never a crash (an exit code above 1) or a hang.
corrupt=0 refused=0
for file in damaged/*; do
  name=${file#damaged/}
  status=0
  timeout 60 "$HIVE_DUMP" "$file" >damaged.out 2>damaged.err || status=$?
  if ((status > 1)); then
    fail "$name: exit $status (a crash or a hang)"
    continue
  fi
  if [ -s damaged.err ]; then
    { [ "$(wc -l <damaged.err)" -eq 1 ] && grep -q '^problem: not a registry hive: ' damaged.err && [ ! -s damaged.out ]; } ||
      fail "$name: a problem not in one line \"problem: not a registry hive: ...\": $(head -c 300 damaged.err)"
    refused=$((refused + 1))
  elif grep -q '^status' damaged.out; then
    grep '^status' damaged.out | grep -qv '0xC0000102$' && fail "$name: a status other than 0xC0000102: $(grep '^status' damaged.out | grep -v '0xC0000102$' | head -n 1)"
    ((status == 1)) || fail "$name: exit $status with a status line"
    corrupt=$((corrupt + 1))
  fi
done
echo "damaged files: $refused refused, $corrupt read with damaged keys"

# The records overwritten: the damaged key's parent (libregf reads a key whole, its subkey list
# too, so a key whose list is damaged cannot be listed among its parent's subkeys either), or the
# value's key, gives 0xC0000102, and the keys after it are read.
expect_corrupt() {
  local name=$1 path=$2 call=$3
  "$HIVE_DUMP" "damaged/$name" >damaged.out 2>damaged.err || true
  grep -qxF "$(printf 'status\t%s\t%s\t0xC0000102' "$path" "$call")" damaged.out ||
    fail "$name: $path gives no 0xC0000102 for its $call: $(grep '^status\|^problem' damaged.out damaged.err | head -n 2)"
  grep -qx 'key	Sizes' damaged.out || fail "$name: the keys after the damaged one are not read"
}
expect_corrupt key_record "Objects\\$BOOTMGR" subkeys
expect_corrupt subkey_list "Objects\\$BOOTMGR" subkeys
expect_corrupt subkey_count "Objects\\$BOOTMGR\\Elements" subkeys
expect_corrupt value_record "Objects\\$BOOTMGR\\Description" values
expect_corrupt value_data_offset "Objects\\$BOOTMGR\\Elements\\12000004" values
expect_corrupt value_data_length "Objects\\$BOOTMGR\\Elements\\12000004" values
expect_corrupt segment_list Sizes values
expect_corrupt segment_count Sizes values
expect_corrupt index_self "Objects\\$BOOTMGR" subkeys
expect_corrupt index_loop Objects subkeys
expect_corrupt index_twice Objects subkeys
expect_corrupt index_chain "Objects\\$BOOTMGR" subkeys
# A key found before the damaged one is still found; the damaged one is not taken as missing.
"$HIVE_DUMP" damaged/key_record "objects\\$BOOTMGR\\description" >/dev/null 2>&1 ||
  fail "key_record: a key beside the damaged one is not found"
"$HIVE_DUMP" damaged/key_record "Objects\\$BOOTMGR\\Elements" >damaged.out 2>&1 || true
grep -q 'subkeys	0xC0000102$' damaged.out || fail "key_record: the damaged key is not reported as damaged"

((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "the hive view agrees with regfexport, finds keys without regard to case, and reads damaged hives without a crash"
