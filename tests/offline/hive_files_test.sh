#!/usr/bin/env bash
# offline::FindHiveFiles (platform/offline/boot_files.h) on disk images made during the run, through
# the test-only tool hive_files (tests/offline/hive_files.cpp): the files it finds must hold the
# bytes that were written (sha256), on the partitions the offline machine numbers, in its order.
#
# The disks:
#   gpt.img  sgdisk: an EFI system partition (mkfs.fat, mtools) with \EFI\Microsoft\Boot\BCD; a basic
#            data NTFS partition (mkntfs, filled through ntfs-3g) with \Boot\BCD and
#            \Windows\System32\config\SYSTEM (and a named stream beside SYSTEM's data); an NTFS
#            partition of Linux type whose \Boot\BCD is a folder and whose SYSTEM is a sparse file of
#            300 MiB; an NTFS partition whose \Boot\BCD was deleted and whose config folder is empty.
#   mbr.img  sfdisk: NTFS (type 7) with \BOOT\bcd (small enough to live in its file record) and
#            \WINDOWS\system32\CONFIG\system; an EFI system partition of MBR type 0xEF with
#            \efi\microsoft\boot\bcd.
# mbr.img is also read as QCOW2 and VHDX, and beside gpt.img with an unused number between them.
# Damaged copies: the NTFS partition cut after its boot sector, cut within SYSTEM's data, its MFT
# zeroed, its boot sector giving 0 bytes per sector; the ESP's boot sector blank, its BCD given a
# size of 300 MiB, and one larger than its cluster chain. No image changes by being read.
# chain.img: an NTFS volume of 4,200 files beside an ESP, its file records rewritten into chains of
# attribute lists (tests/fixtures/chain_ntfs_attribute_lists.py): 4,000 deep, and 200 deep ending
# in an error.
#
#   HIVE_FILES=build/linux/tests/hive_files bash tests/offline/hive_files_test.sh
# ntfs-3g mounts through FUSE: without /dev/fuse or root the test is skipped (exit 77).
set -uo pipefail
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
: "${HIVE_FILES:?HIVE_FILES must name the hive_files tool}"
HIVE_FILES=$(realpath "$HIVE_FILES")
FIXTURES=$(cd "$(dirname "$0")/../fixtures" && pwd)
for tool in sgdisk sfdisk mkfs.fat mmd mcopy mkntfs ntfs-3g mountpoint qemu-img sha256sum python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: run scripts/setup"; exit 1; }
done
if [ ! -c /dev/fuse ] || [ "$(id -u)" -ne 0 ]; then
  echo "skipped: ntfs-3g needs /dev/fuse and root to fill the NTFS volumes"
  exit 77
fi

work=$(mktemp -d)
mounted=""
trap '[ -n "$mounted" ] && umount "$mounted" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
MiB=$((1024 * 1024))

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Deterministic contents: N bytes of a seeded stream.
bytes() { python3 -c "import random,sys; r=random.Random('$2'); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($1)))"; }
digest() { sha256sum "$1" | cut -d' ' -f1; }

# An NTFS volume of SIZE MiB in FILE, filled by the shell function FILL run in its mount point.
# ntfs-3g stays in the foreground (no_detach) so that waiting for it after umount means that
# everything it wrote is in the file.
make_ntfs() {
  local file=$1 size=$2 fill=$3
  truncate -s $((size * MiB)) "$file"
  mkntfs -q -F -Q "$file" >/dev/null 2>&1 || { fail "mkntfs $file"; return; }
  mkdir -p mnt
  ntfs-3g -o no_detach,streams_interface=windows "$file" mnt 2>/dev/null &
  local pid=$! tries=0
  until mountpoint -q mnt; do
    tries=$((tries + 1))
    if ((tries > 300)) || ! kill -0 "$pid" 2>/dev/null; then
      fail "ntfs-3g did not mount $file"
      kill "$pid" 2>/dev/null
      return
    fi
    sleep 0.1
  done
  mounted=$work/mnt
  (cd mnt && "$fill") || fail "filling $file"
  umount mnt || fail "umount $file"
  mounted=""
  wait "$pid" || fail "ntfs-3g exited $? for $file"
}

# Copies the volume image (second argument) into the disk image (first) at the byte offset (third).
place() { dd if="$2" of="$1" bs=$MiB seek=$(($3 / MiB)) conv=notrunc status=none; }

# The byte offset of partition N of a GPT disk.
gpt_start() { echo $(($(sgdisk -i "$2" "$1" | awk '/^First sector/ {print $3}') * 512)); }

# --- The file contents -----------------------------------------------------------------------------
bytes 20000 esp_bcd >esp_bcd.bin
bytes 24000 ntfs_bcd >ntfs_bcd.bin
bytes 300000 system >system.bin
bytes 400 small_bcd >small_bcd.bin
bytes 200000 system2 >system2.bin
bytes 9000 mbr_esp_bcd >mbr_esp_bcd.bin

# --- gpt.img -----------------------------------------------------------------------------------------
truncate -s $((24 * MiB)) gpt.img
sgdisk -n1:2048:+3M -t1:ef00 -n2:0:+6M -t2:0700 -n3:0:+6M -t3:8300 -n4:0:+6M -t4:0700 gpt.img >/dev/null || fail "sgdisk"

truncate -s $((3 * MiB)) esp.img
mkfs.fat esp.img >/dev/null || fail "mkfs.fat"
mmd -i esp.img ::/EFI ::/EFI/Microsoft ::/EFI/Microsoft/Boot && mcopy -i esp.img esp_bcd.bin ::/EFI/Microsoft/Boot/BCD ||
  fail "mtools on esp.img"

fill_windows() {
  mkdir -p Boot Windows/System32/config &&
    cp ../ntfs_bcd.bin Boot/BCD &&
    cp ../system.bin Windows/System32/config/SYSTEM &&
    echo "a named stream, not the file's data" >Windows/System32/config/SYSTEM:extra
}
make_ntfs windows.img 6 fill_windows

# A sparse SYSTEM of 300 MiB: a byte every 4 MiB keeps each sparse run shorter than the volume.
fill_large() {
  mkdir -p Boot/BCD Windows/System32/config &&
    python3 -c "
f = open('Windows/System32/config/SYSTEM', 'wb')
for mib in range(0, 300, 4):
    f.seek(mib << 20); f.write(b'x')
f.truncate(300 << 20)"
}
make_ntfs large.img 6 fill_large

fill_deleted() {
  mkdir -p Boot Windows/System32/config && cp ../ntfs_bcd.bin Boot/BCD && sync && rm Boot/BCD
}
make_ntfs deleted.img 6 fill_deleted

place gpt.img esp.img "$(gpt_start gpt.img 1)"
place gpt.img windows.img "$(gpt_start gpt.img 2)"
place gpt.img large.img "$(gpt_start gpt.img 3)"
place gpt.img deleted.img "$(gpt_start gpt.img 4)"

# --- mbr.img -----------------------------------------------------------------------------------------
truncate -s $((11 * MiB)) mbr.img
sfdisk -q mbr.img <<'EOF' || fail "sfdisk"
label: dos
start=2048, size=12288, type=7, bootable
start=14336, size=6144, type=ef
EOF
fill_cased() {
  mkdir -p BOOT WINDOWS/system32/CONFIG && cp ../small_bcd.bin BOOT/bcd && cp ../system2.bin WINDOWS/system32/CONFIG/system
}
make_ntfs cased.img 6 fill_cased
truncate -s $((3 * MiB)) mbr_esp.img
mkfs.fat mbr_esp.img >/dev/null || fail "mkfs.fat"
mmd -i mbr_esp.img ::/efi ::/efi/microsoft ::/efi/microsoft/boot && mcopy -i mbr_esp.img mbr_esp_bcd.bin ::/efi/microsoft/boot/bcd ||
  fail "mtools on mbr_esp.img"
place mbr.img cased.img $((2048 * 512))
place mbr.img mbr_esp.img $((14336 * 512))
qemu-img convert -O qcow2 mbr.img mbr.qcow2 || fail "qemu-img qcow2"
qemu-img convert -O vhdx mbr.img mbr.vhdx || fail "qemu-img vhdx"

# --- What must be found -------------------------------------------------------------------------------
T=$'\t'
line() {  # what disk partition path file
  printf '%s\t\\Device\\Harddisk%s\\Partition%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$(stat -c %s "$5")" "$(digest "$5")"
}
esp_path='\EFI\Microsoft\Boot\BCD'
bcd_path='\Boot\BCD'
system_path='\Windows\System32\config\SYSTEM'
gpt_expected() {
  line bcd "$1" 1 "$esp_path" esp_bcd.bin
  line bcd "$1" 2 "$bcd_path" ntfs_bcd.bin
  line system "$1" 2 "$system_path" system.bin
  printf 'system\t\\Device\\Harddisk%s\\Partition3\t%s\tproblem: larger than 256 MiB, not read\n' "$1" "$system_path"
}
mbr_expected() {
  line bcd "$1" 1 "$bcd_path" small_bcd.bin
  line system "$1" 1 "$system_path" system2.bin
  line bcd "$1" 2 "$esp_path" mbr_esp_bcd.bin
}

for image in gpt.img mbr.img mbr.qcow2 mbr.vhdx; do digest "$image"; done >digests.before

# Runs hive_files on IMAGES and compares with EXPECTED (a file).
check() {
  local name=$1 expected=$2
  shift 2
  local status=0
  "$HIVE_FILES" "$@" >"$name.out" 2>"$name.err" || status=$?
  if ((status != 0)); then
    fail "$name: hive_files exits $status: $(cat "$name.err")"
  elif ! diff "$expected" "$name.out" >"$name.diff"; then
    fail "$name: not what was written (< expected, > found):"
    cat "$name.diff"
  else
    pass "$name"
  fi
}

gpt_expected 0 >gpt.expected
check gpt gpt.expected gpt.img
mbr_expected 0 >mbr.expected
for image in mbr.img mbr.qcow2 mbr.vhdx; do check "$image" mbr.expected "$image"; done
# Hard disk N is the Nth image; "-" leaves number 1 without a disk.
{ gpt_expected 0; mbr_expected 2; } >two.expected
check two_disks two.expected gpt.img - mbr.qcow2

# --- Damaged copies --------------------------------------------------------------------------------------
ntfs_start=$((2048 * 512))

# Cut after the NTFS boot sector: the MFT is gone, and so is the ESP behind it.
cp mbr.img cut_volume.img
truncate -s $((ntfs_start + 8192)) cut_volume.img
# Cut within SYSTEM's data (found by its first bytes): the volume opens, the small BCD lives in its
# file record and reads, SYSTEM stops; the ESP is gone.
system_at=$(python3 -c "
import sys
data = open('mbr.img', 'rb').read()
print(data.find(open('system2.bin', 'rb').read(4096)))")
cp mbr.img cut_file.img
if ((system_at > ntfs_start)); then truncate -s $((system_at + 65536)) cut_file.img; else fail "SYSTEM's data not found in mbr.img"; fi
# The MFT's first 16 records zeroed (its cluster from the boot sector).
cp mbr.img zeroed_mft.img
python3 - zeroed_mft.img $ntfs_start <<'PY'
import struct, sys
path, start = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(start)
    boot = f.read(512)
    cluster = struct.unpack_from("<H", boot, 11)[0] * boot[13]
    f.seek(start + struct.unpack_from("<Q", boot, 48)[0] * cluster)
    f.write(bytes(16 * 1024))
PY

# A boot sector that keeps its NTFS OEM id but gives 0 bytes per sector.
cp mbr.img bad_boot.img
printf '\0\0' | dd of=bad_boot.img bs=1 seek=$((ntfs_start + 11)) conv=notrunc status=none

# The ESP's BCD of another size in its folder entry: 300 MiB, and one cluster chain too short.
set_esp_size() {
  python3 - "$1" "$(gpt_start gpt.img 1)" "$2" <<'PY'
import struct, sys
path, start, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "r+b") as f:
    f.seek(start)
    volume = f.read(3 << 20)
    at = volume.find(b"BCD        \x20")
    assert at >= 0 and at % 32 == 0, "the BCD entry was not found"
    f.seek(start + at + 28)
    f.write(struct.pack("<I", size))
PY
}
# An ESP whose boot sector is blank: no FAT to read.
cp gpt.img esp_blank.img
dd if=/dev/zero of=esp_blank.img bs=512 count=1 seek=$(($(gpt_start gpt.img 1) / 512)) conv=notrunc status=none
cp gpt.img esp_large.img && set_esp_size esp_large.img $((300 * MiB))
cp gpt.img esp_chain.img && set_esp_size esp_chain.img $((20000 + 64 * 1024))

# Lines that hold TSK's or the reader's text are compared up to where that text starts.
damaged() {  # name image expected-lines...
  local name=$1 image=$2
  shift 2
  local status=0
  "$HIVE_FILES" "$image" >"$name.out" 2>"$name.err" || status=$?
  if ((status != 0)); then
    fail "$name: hive_files exits $status: $(cat "$name.err")"
    return
  fi
  local count=0 expected
  for expected in "$@"; do
    count=$((count + 1))
    local found
    found=$(sed -n "${count}p" "$name.out")
    # An expected line ending in "..." is a prefix, to be followed by a reason.
    if [[ $expected == *... ]]; then
      local prefix=${expected%...}
      [[ $found == "$prefix"?* ]] || { fail "$name: line $count is \"$found\", not \"$prefix<reason>\""; return; }
    else
      [ "$found" = "$expected" ] || { fail "$name: line $count is \"$found\", not \"$expected\""; return; }
    fi
  done
  (($(wc -l <"$name.out") == count)) || { fail "$name: $(wc -l <"$name.out") lines, not $count:"; cat "$name.out"; return; }
  pass "$name: $(sed -n 's/.*problem: //p' "$name.out" | head -1)"
}
p0='\Device\Harddisk0\Partition'
damaged cut_volume cut_volume.img "system${T}${p0}1${T}${system_path}${T}problem: the NTFS volume could not be read: ..."
damaged cut_file cut_file.img "$(line bcd 0 1 "$bcd_path" small_bcd.bin)" \
  "system${T}${p0}1${T}${system_path}${T}problem: reading stopped at byte ..."
damaged zeroed_mft zeroed_mft.img "system${T}${p0}1${T}${system_path}${T}problem: the NTFS volume could not be read: ..." \
  "$(line bcd 0 2 "$esp_path" mbr_esp_bcd.bin)"
damaged bad_boot bad_boot.img "system${T}${p0}1${T}${system_path}${T}problem: the NTFS volume could not be read: ..." \
  "$(line bcd 0 2 "$esp_path" mbr_esp_bcd.bin)"
damaged esp_blank esp_blank.img "bcd${T}${p0}1${T}${esp_path}${T}problem: the EFI system partition could not be read: FAT: ..." \
  "$(line bcd 0 2 "$bcd_path" ntfs_bcd.bin)" "$(line system 0 2 "$system_path" system.bin)" \
  "system${T}${p0}3${T}${system_path}${T}problem: larger than 256 MiB, not read"
damaged esp_large esp_large.img "bcd${T}${p0}1${T}${esp_path}${T}problem: larger than 256 MiB, not read" \
  "$(line bcd 0 2 "$bcd_path" ntfs_bcd.bin)" "$(line system 0 2 "$system_path" system.bin)" \
  "system${T}${p0}3${T}${system_path}${T}problem: larger than 256 MiB, not read"
damaged esp_chain esp_chain.img "bcd${T}${p0}1${T}${esp_path}${T}problem: ${esp_path}: cluster chain ends after ..." \
  "$(line bcd 0 2 "$bcd_path" ntfs_bcd.bin)" "$(line system 0 2 "$system_path" system.bin)" \
  "system${T}${p0}3${T}${system_path}${T}problem: larger than 256 MiB, not read"

# --- Records that name one another --------------------------------------------------------------------
# File records 100 to 4,099 of a volume of 4,200 files made a chain of attribute lists, each an
# extension record of the first holding a list that names the next: The Sleuth Kit 4.11 recurses
# once a record and went past the end of its stack (SIGSEGV) when it first opened a folder. 200 of
# them, the last holding two lists: TSK passes its error up through every record, and its error text
# overran its buffer (a corrupt heap, then an abort). The volume's one line, or TSK's error, and
# the ESP beside it still read.
fill_many() { mkdir many && for i in $(seq 4200); do : >"many/$i" || return; done; }
make_ntfs many.img 24 fill_many
truncate -s $((28 * MiB)) chain.img
sfdisk -q chain.img <<'EOF' || fail "sfdisk chain.img"
label: dos
start=2048, size=49152, type=7
start=51200, size=6144, type=ef
EOF
place chain.img many.img $((2048 * 512))
place chain.img mbr_esp.img $((51200 * 512))
cp chain.img chain_deep.img && python3 "$FIXTURES/chain_ntfs_attribute_lists.py" chain_deep.img $((2048 * 512)) 100 4000 ||
  fail "chain_ntfs_attribute_lists.py chain_deep.img"
cp chain.img chain_error.img &&
  python3 "$FIXTURES/chain_ntfs_attribute_lists.py" chain_error.img $((2048 * 512)) 100 200 --error-at-end ||
  fail "chain_ntfs_attribute_lists.py chain_error.img"
damaged chain_deep chain_deep.img "system${T}${p0}1${T}${system_path}${T}problem: the NTFS volume could not be read: its file records name one another deeper than The Sleuth Kit is let follow (1024 KiB of stack)" \
  "$(line bcd 0 2 "$esp_path" mbr_esp_bcd.bin)"
damaged chain_error chain_error.img "bcd${T}${p0}1${T}${bcd_path}${T}problem: the root folder could not be read: ..." \
  "$(line bcd 0 2 "$esp_path" mbr_esp_bcd.bin)"

# Nothing was written to what was read.
for image in gpt.img mbr.img mbr.qcow2 mbr.vhdx; do digest "$image"; done >digests.after
cmp -s digests.before digests.after && pass "no image changed" || fail "an image changed by being read"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
