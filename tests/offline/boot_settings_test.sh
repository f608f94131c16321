#!/usr/bin/env bash
# The boot settings of an offline Windows, end to end: a GPT disk made with sgdisk holding an ESP
# (mkfs.fat, mtools) with a BCD store and an NTFS partition (mkntfs, written through ntfs-3g) with
# a SYSTEM hive, both hives built by make_hive.py with hivex; scanned with kestrel --image as a raw
# image and as QCOW2, cut short, and with hives whose subkey lists name themselves. Kestrel.log must
# read as on a running machine, with the file each listing came from; the JSON report must hold to
# its schema.
# Environment: KESTREL, PYTHON, MAKE_HIVE, SCHEMA, SCHEMA_VALIDATOR.
set -uo pipefail

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for tool in sgdisk mkfs.fat mmd mcopy mkntfs ntfs-3g qemu-img iconv; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: run scripts/setup"; exit 1; }
done
if [ ! -c /dev/fuse ] || [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: ntfs-3g needs /dev/fuse and root to write the NTFS partition"
  exit 77
fi

work=$(mktemp -d)
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
MiB=$((1024 * 1024))

# --- The hives ---------------------------------------------------------------------------------------
# The boot manager starts the loader by default; the loader has test signing on and inherits
# unchecked integrity from an object whose inherit list loops back to it.
cat > bcd.json <<'EOF'
{
  "Description": {"values": [{"name": "KeyName", "type": "sz", "data": "BCD00000000"}]},
  "Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Description": {"values": [{"name": "Type", "type": "dword", "data": 269484034}]},
  "Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\12000004": {"values": [{"name": "Element", "type": "sz", "data": "Windows Boot Manager"}]},
  "Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\23000003": {"values": [{"name": "Element", "type": "sz", "data": "{b7a6e2f0-1c9a-11ee-9f2b-0800275e4c2d}"}]},
  "Objects\\{b7a6e2f0-1c9a-11ee-9f2b-0800275e4c2d}\\Description": {"values": [{"name": "Type", "type": "dword", "data": 270532611}]},
  "Objects\\{b7a6e2f0-1c9a-11ee-9f2b-0800275e4c2d}\\Elements\\12000002": {"values": [{"name": "Element", "type": "sz", "data": "\\Windows\\system32\\winload.efi"}]},
  "Objects\\{b7a6e2f0-1c9a-11ee-9f2b-0800275e4c2d}\\Elements\\12000004": {"values": [{"name": "Element", "type": "sz", "data": "Windows 10"}]},
  "Objects\\{b7a6e2f0-1c9a-11ee-9f2b-0800275e4c2d}\\Elements\\14000006": {"values": [{"name": "Element", "type": "multi_sz", "data": ["{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}"]}]},
  "Objects\\{b7a6e2f0-1c9a-11ee-9f2b-0800275e4c2d}\\Elements\\16000049": {"values": [{"name": "Element", "type": "binary", "data": "01"}]},
  "Objects\\{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}\\Description": {"values": [{"name": "Type", "type": "dword", "data": 538968067}]},
  "Objects\\{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}\\Elements\\14000006": {"values": [{"name": "Element", "type": "multi_sz", "data": ["{b7a6e2f0-1c9a-11ee-9f2b-0800275e4c2d}"]}]},
  "Objects\\{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}\\Elements\\16000048": {"values": [{"name": "Element", "type": "binary", "data": "01"}]},
  "Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements\\16000020": {"values": [{"name": "Element", "type": "binary", "data": "00"}]}
}
EOF
cat > system.json <<'EOF'
{
  "Select": {"values": [{"name": "Current", "type": "dword", "data": 2}, {"name": "Default", "type": "dword", "data": 2}]},
  "ControlSet001\\Control": {"values": [{"name": "SystemStartOptions", "type": "sz", "data": " OLD"}]},
  "ControlSet002\\Control": {"values": [{"name": "CurrentUser", "type": "sz", "data": "USERNAME"},
                                        {"name": "SystemStartOptions", "type": "sz", "data": " TESTSIGNING  NOINTEGRITYCHECKS"}]},
  "ControlSet002\\Control\\SecureBoot\\State": {"values": [{"name": "UEFISecureBootEnabled", "type": "dword", "data": 1}]},
  "ControlSet002\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity": {"values": [{"name": "Enabled", "type": "dword", "data": 0}]}
}
EOF
"$PYTHON" "$MAKE_HIVE" bcd.json BCD --root-name NewStoreRoot || fail "make_hive: BCD"
"$PYTHON" "$MAKE_HIVE" system.json SYSTEM || fail "make_hive: SYSTEM"

# --- The disk ----------------------------------------------------------------------------------------
truncate -s $((48 * MiB)) disk.img
sgdisk -n1:2048:+16M -t1:ef00 -n2:0:+24M -t2:0700 disk.img >/dev/null 2>&1 || fail "sgdisk"
esp_start=$((2048 * 512))
ntfs_start=$(( (2048 + 16 * 2048) * 512 ))
truncate -s $((16 * MiB)) esp.img
mkfs.fat -F 16 esp.img >/dev/null || fail "mkfs.fat"
mmd -i esp.img ::/EFI ::/EFI/Microsoft ::/EFI/Microsoft/Boot || fail "mmd"
mcopy -i esp.img BCD ::/EFI/Microsoft/Boot/BCD || fail "mcopy"
truncate -s $((24 * MiB)) ntfs.img
mkntfs -q -F -f ntfs.img >/dev/null 2>&1 || fail "mkntfs"
mkdir mnt
ntfs-3g ntfs.img mnt && mounted=$work/mnt || fail "ntfs-3g"
mkdir -p mnt/Windows/System32/config && cp SYSTEM mnt/Windows/System32/config/SYSTEM || fail "writing SYSTEM"
umount mnt && mounted=""
sleep 1  # ntfs-3g writes its last blocks as it exits
dd if=esp.img of=disk.img bs=1M seek=$((esp_start / MiB)) conv=notrunc status=none
dd if=ntfs.img of=disk.img bs=512 seek=$((ntfs_start / 512)) conv=notrunc status=none

log_of() { iconv -f UTF-16LE -t UTF-8 "$1" | tr -d '\r'; }

# --- The scans ---------------------------------------------------------------------------------------
expected='BCD store : \Device\Harddisk0\Partition1\EFI\Microsoft\Boot\BCD
BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => BcdLibraryBoolean_EmsEnabled (16000020)

BCD Windows Boot Loader {B7A6E2F0-1C9A-11EE-9F2B-0800275E4C2D} => its inherit list (14000006) loops back to {B7A6E2F0-1C9A-11EE-9F2B-0800275E4C2D}; the loop is not followed
BCD Windows Boot Loader {B7A6E2F0-1C9A-11EE-9F2B-0800275E4C2D} "Windows 10" (default) => nointegritychecks Yes (16000048, inherited from {6EFB52BF-1766-41DB-A6B3-0EE5EFF72BD7}): driver signatures are NOT CHECKED
BCD Windows Boot Loader {B7A6E2F0-1C9A-11EE-9F2B-0800275E4C2D} "Windows 10" (default) => testsigning Yes (16000049): TEST-SIGNED code is loaded
Windows installation : \Device\Harddisk0\Partition2\Windows\System32\config\SYSTEM (ControlSet002)
SystemStartOptions :  TESTSIGNING  NOINTEGRITYCHECKS

Secure Boot : on (SecureBoot\State\UEFISecureBootEnabled = 1)
Memory integrity (hypervisor-enforced code integrity) : OFF (DeviceGuard\Scenarios\HypervisorEnforcedCodeIntegrity\Enabled = 0)'
qemu-img convert -O qcow2 disk.img disk.qcow2 || fail "qemu-img"
before=$(sha256sum disk.img disk.qcow2)
for image in disk.img disk.qcow2; do
  mkdir "scan-$image"
  (cd "scan-$image" && "$KESTREL" --image "../$image" -R --json report.json >/dev/null 2>&1) || fail "$image: kestrel"
  got=$(log_of "scan-$image/Kestrel.log" | sed -n '/^Drivers: not checked/,/^____/p' | sed '1d;$d')
  if [ "$got" = "$expected" ]; then pass "$image: the boot settings read from the hives"; else
    fail "$image: the boot settings lines"; diff <(echo "$expected") <(echo "$got"); fi
  "$PYTHON" "$SCHEMA_VALIDATOR" "$SCHEMA" "scan-$image/report.json" >/dev/null || fail "$image: the JSON report against its schema"
  "$PYTHON" - "scan-$image/report.json" <<'EOF' || fail "$image: the JSON records"
import json, sys
findings = json.load(open(sys.argv[1]))["findings"]
settings = [f for f in findings if f["kind"] == "bcdSetting"]
assert [f["setting"] for f in settings] == ["nointegritychecks", "testsigning"], settings
assert settings[0]["inheritedFrom"] == "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}" and settings[0]["default"], settings[0]
assert settings[1]["source"] == "\\Device\\Harddisk0\\Partition1\\EFI\\Microsoft\\Boot\\BCD", settings[1]
state = [f for f in findings if f["kind"] == "windowsState"]
assert [(f["setting"], f["value"]) for f in state] == [("secureBoot", "1"), ("memoryIntegrity", "0")], state
start = [f for f in findings if f["kind"] == "startOptions"]
assert start[0]["source"].endswith("\\Partition2\\Windows\\System32\\config\\SYSTEM"), start
EOF
done
[ "$before" = "$(sha256sum disk.img disk.qcow2)" ] && pass "the images keep their bytes" || fail "an image changed"

# The white list leaves out the EmsSettings element 16000020, offline as on a running machine.
mkdir scan-white
(cd scan-white && "$KESTREL" --image ../disk.img -R --white-list-bcd >/dev/null 2>&1)
if log_of scan-white/Kestrel.log | grep -q 'BcdLibraryBoolean_EmsEnabled'; then fail "--white-list-bcd"; else pass "--white-list-bcd"; fi

# An NTFS partition whose file records are gone (all but its boot sector zeroed): its SYSTEM hive
# cannot be read, and the line says so; the store on the ESP is still read.
cp disk.img cut.img
dd if=/dev/zero of=cut.img bs=512 seek=$((ntfs_start / 512 + 1)) count=$((24 * 2048 - 1)) conv=notrunc status=none
mkdir scan-cut
(cd scan-cut && "$KESTREL" --image ../cut.img -R >/dev/null 2>&1)
cut_log=$(log_of scan-cut/Kestrel.log)
grep -q '^Windows installation : \\Device\\Harddisk0\\Partition2\\Windows\\System32\\config\\SYSTEM => not read: ' <<<"$cut_log" &&
  pass "a damaged NTFS partition says why its hive was not read" || { fail "the damaged partition's line"; echo "$cut_log" | grep -A3 'Windows installation'; }
grep -q 'testsigning Yes (16000049)' <<<"$cut_log" && pass "the damaged disk's store is still read" || fail "the damaged disk's store"

# Hives whose subkey lists are indexes naming themselves, which libregf 20201007 follows until its
# stack runs out: the store's boot manager's Elements and the SYSTEM hive's root key, patched in
# place in a copy of the disk (the same length, so the file systems are left as they were). The boot
# manager's elements are said not to be listed and the loader's settings are still read; the
# SYSTEM hive is said not to be read, and why; the scan ends with its report.
index_list="$(dirname "$MAKE_HIVE")/index_hive_list.py"
"$PYTHON" "$index_list" BCD BCD.loop 'Objects\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\Elements=Objects\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\Elements' &&
  "$PYTHON" "$index_list" SYSTEM SYSTEM.loop "=" || fail "index_hive_list"
"$PYTHON" - <<'EOF' || fail "the hives are not found whole in the disk image"
image = bytearray(open("disk.img", "rb").read())
for name in ("BCD", "SYSTEM"):
    old, new = open(name, "rb").read(), open(name + ".loop", "rb").read()
    at = image.find(old)
    assert at >= 0 and image.find(old, at + 1) < 0 and len(new) == len(old), name
    image[at:at + len(old)] = new
open("loops.img", "wb").write(image)
EOF
mkdir scan-loops
status=0
(cd scan-loops && "$KESTREL" --image ../loops.img -R --json report.json >/dev/null 2>&1) || status=$?
loops_log=$(log_of scan-loops/Kestrel.log 2>/dev/null)
if [ "$status" -eq 0 ] && "$PYTHON" "$SCHEMA_VALIDATOR" "$SCHEMA" scan-loops/report.json >/dev/null &&
   grep -qxF 'BCD {9DEA862C-5CDD-4E70-ACC1-F32B344D4795} => its elements could not be listed (status 0xC0000102)' <<<"$loops_log" &&
   grep -q '^BCD Windows Boot Loader {B7A6E2F0-1C9A-11EE-9F2B-0800275E4C2D} "Windows 10".* => testsigning Yes (16000049)' <<<"$loops_log" &&
   grep -q '^Windows installation : \\Device\\Harddisk0\\Partition2\\Windows\\System32\\config\\SYSTEM => not read: not a registry hive: its root key cannot be read: its subkey index (offset 0x[0-9A-F]*) names itself$' <<<"$loops_log"; then
  pass "hives whose subkey lists name themselves: the key or hive said not read, the scan goes on"
else
  fail "hives whose subkey lists name themselves: kestrel exit $status"
  grep -E '^(BCD|Windows installation)' <<<"$loops_log"
fi

# A store that is no hive: one line, and the scan goes on.
head -c 4096 /dev/urandom > BCD
mcopy -o -i esp.img BCD ::/EFI/Microsoft/Boot/BCD
dd if=esp.img of=disk.img bs=1M seek=$((esp_start / MiB)) conv=notrunc status=none
mkdir scan-bad
(cd scan-bad && "$KESTREL" --image ../disk.img -R >/dev/null 2>&1) || fail "the scan of a disk whose store is no hive"
grep -q '^BCD store : \\Device\\Harddisk0\\Partition1\\EFI\\Microsoft\\Boot\\BCD => not read: not a registry hive' <(log_of scan-bad/Kestrel.log) &&
  pass "a store that is no hive says so" || { fail "the bad store's line"; log_of scan-bad/Kestrel.log | grep 'BCD store'; }

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
