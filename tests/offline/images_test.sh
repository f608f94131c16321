#!/usr/bin/env bash
# Disk images made by the real tools during the run (sfdisk, parted, sgdisk, mkfs.fat, mkfs.ntfs,
# syslinux's MBRs), converted by qemu-img and ewfacquire to VHD, VHDX, VMDK, QCOW2 (plain and
# compressed) and E01, and scanned with kestrel --image:
#   - the same disk in every format gives the same Kestrel.log, apart from the lines that name the
#     image (DISK SOURCE) and the date;
#   - the partition rows agree with sfdisk -d (and sgdisk -p for GPT) on every image;
#   - every image, made read-only, keeps its bytes and its times through a scan with every option;
#   - images that cannot be used get one line each (a compressed QCOW2 cut inside its last cluster
#     and a logical evidence file, L01, among them), and the others are still scanned;
#   - FIFOs as images, VMDK extents, E01 segments or devices are refused without waiting on them;
#   - an E01 chunk that fails its checksum leaves its sectors unreadable, never zeros;
#   - a sparse 4 TB image is scanned;
#   - an image of a disk of 4096-byte sectors is read in its own sectors (where loop devices can be had).
# Environment: KESTREL (the console front end), PYTHON, SCHEMA, SCHEMA_VALIDATOR, CHECKER
# (partition_rows_check.py). Every tool is installed by scripts/setup: a missing one fails the test.
set -uo pipefail

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for tool in sfdisk sgdisk parted mkfs.fat mkfs.ntfs qemu-img ewfacquire iconv sha256sum; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: run scripts/setup"; exit 1; }
done
syslinux_mbr=/usr/lib/syslinux/mbr
[ -f "$syslinux_mbr/mbr.bin" ] && [ -f "$syslinux_mbr/gptmbr.bin" ] || { echo "FAIL: syslinux's MBRs are missing: run scripts/setup"; exit 1; }

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir raw
MiB=$((1024 * 1024))

# --- The disks, each made by its tool -------------------------------------------------------------

# MBR by sfdisk: two primaries (one active) and an extended partition holding three logical ones,
# with syslinux's MBR code.
truncate -s $((48 * MiB)) raw/sfdisk_mbr.img
sfdisk -q raw/sfdisk_mbr.img <<'EOF' || fail "sfdisk"
label: dos
start=2048, size=16384, type=7, bootable
start=18432, size=8192, type=c
start=26624, size=65536, type=5
start=28672, size=8192, type=83
start=38912, size=8192, type=82
start=49152, size=20480, type=b
EOF
dd if="$syslinux_mbr/mbr.bin" of=raw/sfdisk_mbr.img bs=440 count=1 conv=notrunc status=none

# MBR by parted, FAT and NTFS partitions; syslinux's alternative MBR.
truncate -s $((40 * MiB)) raw/parted_msdos.img
parted -s raw/parted_msdos.img mklabel msdos mkpart primary fat32 1MiB 17MiB mkpart primary ntfs 17MiB 33MiB \
  mkpart extended 33MiB 39MiB mkpart logical ext4 34MiB 38MiB set 2 boot on 2>/dev/null || fail "parted msdos"
dd if="$syslinux_mbr/altmbr.bin" of=raw/parted_msdos.img bs=440 count=1 conv=notrunc status=none

# GPT by sgdisk: EFI system, Microsoft reserved, basic data, Windows recovery, Linux, swap; the
# protective MBR carries syslinux's GPT MBR code.
truncate -s $((64 * MiB)) raw/sgdisk_gpt.img
sgdisk -n1:2048:+8M -t1:ef00 -c1:EFI -n2:0:+16M -t2:0c01 -n3:0:+16M -t3:0700 -c3:Windows \
  -n4:0:+4M -t4:2700 -n5:0:+8M -t5:8300 -n6:0:0 -t6:8200 -A5:set:2 raw/sgdisk_gpt.img >/dev/null || fail "sgdisk gpt"
dd if="$syslinux_mbr/gptmbr.bin" of=raw/sgdisk_gpt.img bs=440 count=1 conv=notrunc status=none

# A hybrid MBR by sgdisk: partitions 2 and 3 of the GPT also in the MBR.
truncate -s $((40 * MiB)) raw/sgdisk_hybrid.img
sgdisk -n1:2048:+8M -t1:ef00 -n2:0:+8M -t2:0700 -n3:0:+8M -t3:8300 raw/sgdisk_hybrid.img >/dev/null &&
  sgdisk -h 2:3 raw/sgdisk_hybrid.img >/dev/null || fail "sgdisk hybrid"

# A GPT by parted.
truncate -s $((32 * MiB)) raw/parted_gpt.img
parted -s raw/parted_gpt.img mklabel gpt mkpart ESP fat32 1MiB 9MiB set 1 esp on mkpart data ntfs 9MiB 31MiB 2>/dev/null || fail "parted gpt"

# File systems on a whole disk: no partition table, the volume's boot sector is sector 0.
truncate -s $((16 * MiB)) raw/fat_whole.img
mkfs.fat -F 16 raw/fat_whole.img >/dev/null || fail "mkfs.fat"
truncate -s $((16 * MiB)) raw/ntfs_whole.img
mkfs.ntfs -q -F -Q raw/ntfs_whole.img >/dev/null 2>&1 || fail "mkfs.ntfs"

disks=(sfdisk_mbr parted_msdos sgdisk_gpt sgdisk_hybrid parted_gpt fat_whole ntfs_whole)

# --- Every disk in every format -------------------------------------------------------------------
# c.qcow2: compressed by qemu-img convert -c, which ends the file in the sector after its last
# compressed cluster, before the next cluster boundary.
formats=(vhd vhdx vmdk qcow2 c.qcow2 E01)
for disk in "${disks[@]}"; do
  mkdir -p "$disk"
  cp --sparse=always "raw/$disk.img" "$disk/$disk.img"
  qemu-img convert -O vpc -o force_size=on "raw/$disk.img" "$disk/$disk.vhd" || fail "qemu-img vpc $disk"
  qemu-img convert -O vhdx "raw/$disk.img" "$disk/$disk.vhdx" || fail "qemu-img vhdx $disk"
  qemu-img convert -O vmdk "raw/$disk.img" "$disk/$disk.vmdk" || fail "qemu-img vmdk $disk"
  qemu-img convert -O qcow2 "raw/$disk.img" "$disk/$disk.qcow2" || fail "qemu-img qcow2 $disk"
  qemu-img convert -c -O qcow2 "raw/$disk.img" "$disk/$disk.c.qcow2" || fail "qemu-img compressed qcow2 $disk"
  ewfacquire -u -q -t "$disk/$disk" -f encase6 -c none -S 1GiB -C case -D "$disk" -e tester -E 1 -N none \
    "raw/$disk.img" >/dev/null 2>&1 || fail "ewfacquire $disk"
done

# The scan of one image in a folder of its own; the log as UTF-8 without the lines that name the
# image and the date.
scan() {  # folder image -> folder/Kestrel.txt
  local folder=$1 image=$2
  mkdir -p "$folder"
  (cd "$folder" && "$KESTREL" --image "$image" -R -A --vbr --other-sectors --json report.json >stdout.txt 2>stderr.txt)
  local code=$?
  iconv -f UTF-16LE -t UTF-8 "$folder/Kestrel.log" | grep -v -e '^DATE  ' -e '^DISK SOURCE  ' >"$folder/Kestrel.txt"
  return $code
}

for disk in "${disks[@]}"; do
  raw_image="$work/$disk/$disk.img"
  scan "scans/$disk/raw" "$raw_image" || fail "$disk: raw scan exits $?: $(cat "scans/$disk/raw/stderr.txt")"
  grep -q "^DISK SOURCE    : Harddisk0\\\\DR0 = $raw_image (raw)" <(iconv -f UTF-16LE -t UTF-8 "scans/$disk/raw/Kestrel.log" | tr -d '\r') ||
    fail "$disk: the header does not name the raw image"
  for format in "${formats[@]}"; do
    image="$work/$disk/$disk.$format"
    scan "scans/$disk/$format" "$image" || fail "$disk.$format: scan exits $?: $(cat "scans/$disk/$format/stderr.txt")"
    if cmp -s "scans/$disk/raw/Kestrel.txt" "scans/$disk/$format/Kestrel.txt"; then
      pass "$disk.$format reports as the raw image"
    else
      fail "$disk.$format reports otherwise than the raw image:"
      diff "scans/$disk/raw/Kestrel.txt" "scans/$disk/$format/Kestrel.txt" | head -20
    fi
    # The partition rows against the tools' own listings.
    sfdisk -d "raw/$disk.img" >"scans/$disk/$format/sfdisk.txt" 2>/dev/null
    sgdisk -p "raw/$disk.img" >"scans/$disk/$format/sgdisk.txt" 2>/dev/null
    if "$PYTHON" "$CHECKER" "scans/$disk/$format/report.json" "scans/$disk/$format/sfdisk.txt" "scans/$disk/$format/sgdisk.txt"; then
      pass "$disk.$format partition rows agree with sfdisk -d and sgdisk -p"
    else
      fail "$disk.$format partition rows disagree with sfdisk -d / sgdisk -p"
    fi
  done
  "$PYTHON" "$SCHEMA_VALIDATOR" "$SCHEMA" "scans/$disk/raw/report.json" >/dev/null || fail "$disk: the JSON report is not valid"
done

# What the whole-disk file systems and the syslinux MBRs are called, and that the checks of the
# running Windows say they do not apply.
grep -q 'Harddisk0\\Partition1	8.00 Mo  	EFI system' "scans/sgdisk_gpt/raw/Kestrel.txt" || fail "sgdisk_gpt: no EFI system row"
grep -q 'Windows recovery' "scans/sgdisk_gpt/raw/Kestrel.txt" || fail "sgdisk_gpt: no Windows recovery row"
grep -q 'Linux swap' "scans/sgdisk_gpt/raw/Kestrel.txt" || fail "sgdisk_gpt: no Linux swap row"
grep -q 'Partition5	8.00 Mo  	Linux filesystem __ BOOTABLE __' "scans/sgdisk_gpt/raw/Kestrel.txt" || fail "sgdisk_gpt: the legacy-bootable Linux row"
grep -q 'Partition5	10.00 Mo  	0x0B FAT32 \[CHS\]' "scans/sfdisk_mbr/raw/Kestrel.txt" || fail "sfdisk_mbr: the third logical partition is Partition5"
if grep -q 'EE EFI GPT' "scans/sgdisk_gpt/raw/Kestrel.txt"; then fail "sgdisk_gpt: the 0xEE slot is still listed"; fi
grep -q '^Drivers: not checked' "scans/sfdisk_mbr/raw/Kestrel.txt" ||
  fail "the drivers check does not say that it does not apply"
grep -q '^BCD EmsSettings: not checked, no boot configuration store was found' "scans/sfdisk_mbr/raw/Kestrel.txt" ||
  fail "no line says that no boot configuration store was found"
grep -q '^BOOT           : Offline scan: the disks are disk images' "scans/sfdisk_mbr/raw/Kestrel.txt" || fail "the BOOT line"
grep -q '^OS             : Linux ' "scans/sfdisk_mbr/raw/Kestrel.txt" || fail "the OS line"

# --- Read-only, always ----------------------------------------------------------------------------
all_images=()
for disk in "${disks[@]}"; do
  for file in "$work/$disk"/*; do all_images+=("$file"); done
done
chmod 0444 "${all_images[@]}"
stat -c '%n %s %Y.%y %Z' "${all_images[@]}" >before_stat.txt
sha256sum "${all_images[@]}" >before_sum.txt
args=()
for disk in "${disks[@]}"; do args+=(--image "$work/$disk/$disk.qcow2"); done
args+=(--image "$work/sgdisk_gpt/sgdisk_gpt.E01" --image "$work/sfdisk_mbr/sfdisk_mbr.vhdx" --image "$work/parted_gpt/parted_gpt.vmdk"
  --image "$work/sfdisk_mbr/sfdisk_mbr.c.qcow2")
mkdir everything
(cd everything && "$KESTREL" "${args[@]}" -R -A -D -S 0 0 0 --vbr --other-sectors --white-list-drivers --white-list-bcd \
  --json report.json >stdout.txt 2>stderr.txt) || fail "the scan with every option exits $?: $(cat everything/stderr.txt)"
stat -c '%n %s %Y.%y %Z' "${all_images[@]}" >after_stat.txt
sha256sum "${all_images[@]}" >after_sum.txt
cmp -s before_sum.txt after_sum.txt && pass "no image changed a byte" || fail "an image changed"
cmp -s before_stat.txt after_stat.txt && pass "no image changed its times" || fail "an image's times changed"
ls everything/Dump_Hdd9_DR9.mbr everything/Dump_Hdd0_DR0_Sector0.bin >/dev/null || fail "the dumps of the scan with every option"

# The same scan with its outputs named like its inputs (hard links, and --json naming an image):
# each such output is refused, not a byte or a time of any image changes, the exit code is 1.
mkdir named_like_inputs
ln "$work/sgdisk_gpt/sgdisk_gpt.E01" named_like_inputs/Kestrel.log
ln "$work/${disks[0]}/${disks[0]}.qcow2" named_like_inputs/Dump_Hdd0_DR0.mbr
ln "$work/parted_gpt/parted_gpt.vmdk" named_like_inputs/Dump_Hdd0_DR0_Sector0.bin
stat -c '%n %s %Y.%y %Z' "${all_images[@]}" >before_stat.txt
(cd named_like_inputs && "$KESTREL" "${args[@]}" -R -D -S 0 0 0 --json "$work/sfdisk_mbr/sfdisk_mbr.vhdx" \
  >stdout.txt 2>stderr.txt)
code=$?
stat -c '%n %s %Y.%y %Z' "${all_images[@]}" >after_stat.txt
sha256sum "${all_images[@]}" >after_sum.txt
[ "$code" -eq 1 ] || fail "outputs named like inputs: exit $code, expected 1"
[ "$(grep -c 'it is a file being examined' named_like_inputs/stderr.txt)" -ge 4 ] ||
  fail "outputs named like inputs are not all refused: $(cat named_like_inputs/stderr.txt)"
cmp -s before_sum.txt after_sum.txt && pass "outputs named like inputs: no image changed a byte" || fail "outputs named like inputs: an image changed"
cmp -s before_stat.txt after_stat.txt && pass "outputs named like inputs: no image changed its times" ||
  fail "outputs named like inputs: an image's times changed: $(diff before_stat.txt after_stat.txt)"
rm -f named_like_inputs/Kestrel.log named_like_inputs/Dump_Hdd0_DR0.mbr named_like_inputs/Dump_Hdd0_DR0_Sector0.bin

# --- Images that cannot be used -------------------------------------------------------------------
mkdir bad
: >bad/empty.img
head -c 1000 "$work/sfdisk_mbr/sfdisk_mbr.img" >bad/short.img
head -c 300000 "$work/sgdisk_gpt/sgdisk_gpt.qcow2" >bad/cut.qcow2
# The compressed GPT without its last 512 bytes: the file ends less than a sector after the deflate
# stream of the disk's last cluster (the backup GPT), so this cuts into that stream.
compressed_size=$(stat -c %s "$work/sgdisk_gpt/sgdisk_gpt.c.qcow2")
head -c $((compressed_size - 512)) "$work/sgdisk_gpt/sgdisk_gpt.c.qcow2" >bad/cut.c.qcow2
head -c 20000 "$work/sfdisk_mbr/sfdisk_mbr.vhdx" >bad/cut.vhdx
gzip -c "$work/fat_whole/fat_whole.img" >bad/packed.img.gz
mkdir bad/folder.img
# A sparse VMDK that says it holds more than a VMDK can: refused before the library reads gigabytes
# of grain tables for it.
qemu-img create -q -f vmdk bad/huge.vmdk 100T || fail "qemu-img create of a 100 TiB VMDK"
# An E01 whose "done" section became the list of files of a logical evidence file ("ltree"), its
# entries nested 100,000 deep, then "done": libewf 20140813 parsed it as it opened the set,
# recursing once a level, and died (SIGSEGV).
"$PYTHON" - "$work/sfdisk_mbr/sfdisk_mbr.E01" bad/files.E01 <<'PY' || fail "making files.E01"
import struct, sys, zlib
data = bytearray(open(sys.argv[1], "rb").read())


def start(kind, at, size, following):
    """A section start: its type, the next section's offset, its size, 40 bytes, its Adler-32."""
    s = bytearray(76)
    s[:len(kind)] = kind
    struct.pack_into("<QQ", s, 16, following, size)
    struct.pack_into("<I", s, 72, zlib.adler32(bytes(s[:72])))
    return s


at = 13
while bytes(data[at:at + 16]).rstrip(b"\0") != b"done":
    at = struct.unpack_from("<Q", data, at + 16)[0]
tree = ("5\nrec\ntb\n0\nentry\n\nx\n" + "0\t1\nv\n" * 100000 + "0\t0\nv\n\n").encode("utf-16-le")
header = bytearray(48)
struct.pack_into("<I", header, 16, len(tree))  # the tree's size
size = 76 + len(header) + len(tree)
out = data[:at] + start(b"ltree", at, size, at + size) + header + tree
out += start(b"done", len(out), 76, len(out))
open(sys.argv[2], "wb").write(out)
PY
(cd bad && "$KESTREL" --image "$work/sfdisk_mbr/sfdisk_mbr.vmdk" --image empty.img --image short.img --image cut.qcow2 \
  --image cut.vhdx --image packed.img.gz --image folder.img --image missing.img --image "$work/sgdisk_gpt/sgdisk_gpt.vhd" \
  --image huge.vmdk --image cut.c.qcow2 --image files.E01 -R >stdout.txt 2>stderr.txt)
code=$?
[ "$code" = 1 ] || fail "a scan with images that cannot be used exits $code, expected 1"
for expected in "empty.img: is empty" "short.img: is truncated" "cut.qcow2: " "cut.vhdx: " \
  "packed.img.gz: is gzip-compressed, a format this program does not read" "folder.img: is a folder" \
  "missing.img: cannot be opened: No such file or directory" \
  "huge.vmdk: is a VMDK of 102400 GiB, more than a VMDK holds (64 TiB at most)" \
  "cut.c.qcow2: is truncated or damaged: its QCOW2 data cannot be read to the end of the disk it describes" \
  "files.E01: is a logical evidence file (L01): its segment file files.E01 lists files"; do
  [ "$(grep -c -F "kestrel: $expected" bad/stderr.txt)" = 1 ] || fail "no single line for $expected"
done
[ "$(wc -l <bad/stderr.txt)" = 10 ] || { fail "expected 10 lines on standard error:"; cat bad/stderr.txt; }
log=$(iconv -f UTF-16LE -t UTF-8 bad/Kestrel.log)
grep -q 'Device\\Harddisk0\\DR0' <<<"$log" && grep -q 'Device\\Harddisk8\\DR8' <<<"$log" ||
  fail "the images that open are not scanned as hard disks 0 and 8"
[ "$(grep -c 'Device\\Harddisk[0-9]*\\DR[0-9]*	' <<<"$log")" = 2 ] || fail "only the two good images are disks"

# --- FIFOs nobody writes to, and an E01 chunk that fails its checksum ------------------------------
# Every file the scan or a library would open is checked first: a FIFO as the image, as a VMDK's
# extent (directly or through a link), as the next E01 segment, or as --disk, is refused in one line
# and the good image is still scanned. `timeout` only turns a hang into a failure.
mkdir fifos
mkfifo fifos/pipe fifos/set.E02
ln -s pipe fifos/link
qemu-img convert -O vmdk -o subformat=monolithicFlat "$work/raw/fat_whole.img" fifos/flat.vmdk || fail "qemu-img monolithicFlat"
sed 's/"flat-flat.vmdk"/"pipe"/' fifos/flat.vmdk >fifos/pipe.vmdk
sed 's/"flat-flat.vmdk"/"link"/' fifos/flat.vmdk >fifos/link.vmdk
cp "$work/sfdisk_mbr/sfdisk_mbr.E01" fifos/set.E01
(cd fifos && timeout 60 "$KESTREL" --image pipe.vmdk --image link.vmdk --image set.E01 --image pipe --image link --disk pipe \
  --image "$work/sgdisk_gpt/sgdisk_gpt.img" -R >stdout.txt 2>stderr.txt)
code=$?
[ "$code" = 1 ] || fail "a scan with FIFOs exits $code, expected 1 (124: it hung)"
for expected in "pipe.vmdk: its VMDK extent file pipe is not a regular file or a block device" \
  "link.vmdk: its VMDK extent file link is not a regular file or a block device" \
  "set.E01: its E01 segment file set.E02 is not a regular file or a block device" \
  "pipe: is not a regular file or a block device" "link: is not a regular file or a block device"; do
  grep -q -F "kestrel: $expected" fifos/stderr.txt || fail "no line for $expected"
done
[ "$(wc -l <fifos/stderr.txt)" = 6 ] || { fail "expected 6 lines on standard error:"; cat fifos/stderr.txt; }
grep -q 'Harddisk6\\DR6' <(iconv -f UTF-16LE -t UTF-8 fifos/Kestrel.log) || fail "the good image beside the FIFOs is not scanned"

# One flipped byte in the first chunk's data: sector 0 does not read, the scan says so, and the
# dump of an earlier scan of the good image stays as it was.
mkdir damaged
"$PYTHON" - "$work/sfdisk_mbr/sfdisk_mbr.E01" damaged/bad.E01 "$work/raw/sfdisk_mbr.img" <<'PY' || fail "no chunk data to damage"
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(open(sys.argv[3], 'rb').read(512))
assert at > 0
data[at + 200] ^= 0x01
open(sys.argv[2], 'wb').write(data)
PY
(cd damaged && "$KESTREL" --image "$work/sfdisk_mbr/sfdisk_mbr.E01" -R >/dev/null 2>&1) || fail "the good E01's scan"
cp damaged/Dump_Hdd0_DR0.mbr damaged/good.mbr
(cd damaged && "$KESTREL" --image bad.E01 -R >stdout.txt 2>stderr.txt)
cmp -s damaged/Dump_Hdd0_DR0.mbr damaged/good.mbr || fail "the damaged E01's scan overwrote the good dump"
grep -q 'DR0.*UNREADABLE MBR' <(iconv -f UTF-16LE -t UTF-8 damaged/Kestrel.log) || fail "the damaged E01's MBR is not unreadable"
grep -q -F 'kestrel: note: bad.E01: chunk 0 (sectors 0 to 63) fails its checksum: its sectors are unreadable' damaged/stderr.txt ||
  { fail "no note of the damaged chunk:"; cat damaged/stderr.txt; }
if grep -q 'Hidden MBR Code' <(iconv -f UTF-16LE -t UTF-8 damaged/Kestrel.log); then fail "the damaged MBR was read as zeros"; fi

# --- A sparse 4 TB image --------------------------------------------------------------------------
truncate -s 4T big.img
printf 'label: dos\nstart=2048, size=4294965248, type=7\n' | sfdisk -q big.img 2>/dev/null || fail "sfdisk on the 4 TB image"
mkdir bigscan
(cd bigscan && timeout 60 "$KESTREL" --image "$work/big.img" -R --vbr --other-sectors >stdout.txt 2>stderr.txt) ||
  fail "the 4 TB image: exit $?: $(cat bigscan/stderr.txt)"
iconv -f UTF-16LE -t UTF-8 bigscan/Kestrel.log | grep 'Harddisk0\\DR0	4.00 To  \[Fixed\]' >/dev/null || fail "the 4 TB image's disk row"
[ "$(du -k big.img | cut -f1)" -lt 1024 ] || fail "the 4 TB image grew on disk"

# --- A disk of 4096-byte sectors -----------------------------------------------------------------
# Its GPT, written by sgdisk on a loop device of 4096-byte sectors, has its header at byte 4096: the
# image is read in sectors of 4096 and says so. Loop devices need root; without them, not run.
truncate -s $((16 * MiB)) wide.img
wide_loop=$( [ "$(id -u)" = 0 ] && losetup --sector-size 4096 -f --show wide.img 2>/dev/null)
if [ -z "$wide_loop" ]; then
  echo "not run: a disk of 4096-byte sectors (needs root and loop devices)"
else
  sgdisk -n1:256:+8M -t1:ef00 -n2:0:0 -t2:8300 "$wide_loop" >/dev/null; made=$?
  losetup -d "$wide_loop"
  [ "$made" = 0 ] || fail "sgdisk on a loop device of 4096-byte sectors"
  mkdir widescan
  (cd widescan && "$KESTREL" --image "$work/wide.img" -R --json wide.json >stdout.txt 2>stderr.txt) ||
    fail "the 4096-byte-sector image: exit $?"
  "$PYTHON" -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["system"]["offline"]["sources"][0]["sectorSize"] != 4096)' \
    widescan/wide.json || fail "the JSON's sectorSize of the 4096-byte-sector image"
  "$PYTHON" "$SCHEMA_VALIDATOR" "$SCHEMA" widescan/wide.json >/dev/null || fail "the 4096-byte-sector image's JSON report is not valid"
  grep -q -F "kestrel: note: $work/wide.img: its GPT header is at byte 4096 and not at 512: read as a disk of 4096-byte sectors" \
    widescan/stderr.txt || { fail "no note of the 4096-byte sectors:"; cat widescan/stderr.txt; }
  iconv -f UTF-16LE -t UTF-8 widescan/Kestrel.log | tr -d '\r' >widescan/Kestrel.txt
  grep -q -F "DISK SOURCE    : Harddisk0\DR0 = $work/wide.img (raw, 4096-byte sectors)" widescan/Kestrel.txt ||
    fail "the DISK SOURCE line of the 4096-byte-sector image"
  grep -q 'Partition1.*EFI system' widescan/Kestrel.txt && grep -q 'Partition2.*Linux filesystem' widescan/Kestrel.txt ||
    fail "the GPT partitions of the 4096-byte-sector image"
  # Sector numbers count in the disk's own sectors: sector 1 is the GPT header.
  (cd widescan && "$KESTREL" --image "$work/wide.img" -S 0 0 1 >/dev/null 2>&1) || fail "-S 0 0 1 on the 4096-byte-sector image"
  [ "$(head -c 8 widescan/Dump_Hdd0_DR0_Sector1.bin 2>/dev/null)" = "EFI PART" ] ||
    fail "-S 0 0 1 on the 4096-byte-sector image is not the GPT header"
  pass "a disk of 4096-byte sectors"
fi

echo "$failures failure(s)"
[ "$failures" = 0 ]
