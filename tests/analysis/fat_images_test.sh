#!/usr/bin/env bash
# The FAT reader (analysis/fat/fat_volume.h) on volumes made during the run by mkfs.fat (dosfstools)
# and mtools, against The Sleuth Kit: every listing (`fls -r -p -u`) and every file's content
# (`icat`) must be what the test tool fat_list gives (tests/analysis/fat_list.cpp), in the same
# order, with no problem line.
#
# The volumes: FAT12 (mkfs.fat, and a floppy by mformat), FAT16 of 512- and of 4096-byte sectors,
# FAT32, and a FAT32 volume in a partitioned disk at 1 MiB. Each holds nested folders, long names
# (spaces, accents, a 100-character one, mixed case), an empty file, a folder of many entries,
# deleted files and a deleted folder, and a file written into the gap a deleted one left, so that it
# is fragmented (fat_list must give it more than one extent).
#
#   FAT_LIST=build/linux/tests/fat_list bash tests/analysis/fat_images_test.sh
set -euo pipefail
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0
: "${FAT_LIST:?FAT_LIST must name the fat_list tool}"
for tool in mkfs.fat mformat mmd mcopy mdel mdeltree fls icat sha256sum sfdisk; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Deterministic contents: N bytes of a seeded stream.
bytes() { python3 -c "import random,sys; r=random.Random('$2'); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($1)))"; }

# FAT32 keeps a hint of where the next free cluster is (FSInfo's Nxt_Free), which mtools follows:
# set to "unknown", so that the next file is written from the first free cluster on.
forget_next_free() {
  python3 - "$1" <<'PY'
import struct, sys
path, _, offset = sys.argv[1].partition("@@")
base = int(offset.rstrip("M")) << 20 if offset else 0
with open(path, "r+b") as f:
    f.seek(base)
    boot = f.read(512)
    if struct.unpack_from("<H", boot, 22)[0] != 0:
        sys.exit(0)  # FAT12 or FAT16: no FSInfo
    sector = struct.unpack_from("<H", boot, 11)[0]
    info = struct.unpack_from("<H", boot, 48)[0]
    f.seek(base + info * sector + 492)
    f.write(struct.pack("<I", 0xFFFFFFFF))
PY
}

# Fills the volume IMAGE (mtools' -i argument, "disk.img@@1M" for one inside a disk) with SCALE
# times the base file sizes.
populate() {
  local image=$1 scale=$2
  bytes $((5000 * scale)) boot >boot.bin
  bytes $((3 * 1024 * scale)) a >a.bin
  bytes $((9 * 1024 * scale)) b >b.bin
  bytes $((2 * 1024 * scale)) c >c.bin
  bytes $((30 * 1024 * scale)) d >d.bin
  bytes 1234 small >small.bin
  : >empty.bin
  mmd -i "$image" ::/EFI ::/EFI/Boot ::/EFI/Microsoft ::/EFI/Microsoft/Boot ::/a ::/a/b ::/a/b/c ::/a/b/c/d \
    ::/a/b/c/d/e ::/many ::/gone ::/gone/inner
  mcopy -i "$image" boot.bin ::/EFI/Boot/BOOTX64.EFI
  mcopy -i "$image" small.bin ::/EFI/Microsoft/Boot/BCD
  mcopy -i "$image" small.bin "::/A long file name with spaces.txt"
  mcopy -i "$image" small.bin "::/ünïcödé näme.txt"
  mcopy -i "$image" small.bin ::/foo.txt
  mcopy -i "$image" small.bin ::/MixedCase.Txt
  mcopy -i "$image" small.bin "::/$(printf 'n%.0s' {1..90})_hundred.bin"
  mcopy -i "$image" empty.bin ::/a/b/c/d/e/empty.dat
  mcopy -i "$image" small.bin ::/a/b/c/d/e/deep.txt
  mcopy -i "$image" small.bin ::/gone/inner/x.txt
  # Fragmentation: A, B, C one after another, B deleted, then D, larger than B, fills B's gap and
  # goes on after C.
  mcopy -i "$image" a.bin ::/fragA.bin
  mcopy -i "$image" b.bin "::/fragment B.bin"
  mcopy -i "$image" c.bin ::/fragC.bin
  mdel -i "$image" "::/fragment B.bin"
  forget_next_free "$image"
  mcopy -i "$image" d.bin "::/EFI/Microsoft/Boot/bootmgfw fragmented.efi"
  for i in $(seq 1 40); do mcopy -i "$image" small.bin "::/many/entry number $i.txt"; done
  mdel -i "$image" "::/many/entry number 7.txt" "::/many/entry number 20.txt"
  mdeltree -i "$image" ::/gone
}

# Compares fat_list with TSK on IMAGE; FAT_ARGS are fat_list's offset options, TSK_ARGS fls's.
check() {
  local name=$1 image=$2
  shift 2
  local -a fat_args=() tsk_args=()
  while (($#)); do
    case $1 in
      --offset | --length) fat_args+=("$1" "$2"); shift 2 ;;
      -o) tsk_args+=(-o "$2"); shift 2 ;;
    esac
  done
  local status=0
  "$FAT_LIST" "$image" "${fat_args[@]}" >"$name.ours" 2>"$name.problems" || status=$?
  if ((status != 0)) || [ -s "$name.problems" ]; then
    fail "$name: fat_list exit $status: $(cat "$name.problems")"
  fi
  fls -r -p -u -l "${tsk_args[@]}" "$image" >"$name.fls"
  # "r/r 5:<TAB>path<TAB>4 times<TAB>size..." to "r<TAB>path<TAB>size", folders "d<TAB>path";
  # TSK's own files ($MBR, $FAT1, $OrphanFiles: v/v, V/V) and the volume label entry left out.
  awk -F'\t' '$1 !~ /^[vV]\/[vV]/ && $2 !~ /\(Volume Label Entry\)$/ {
      type = substr($1, 1, 1)
      if (type == "d") print "d\t" $2; else print type "\t" $2 "\t" $7 }' "$name.fls" >"$name.tsk"
  cut -f1-3 "$name.ours" >"$name.ours3"
  if ! diff "$name.tsk" "$name.ours3" >"$name.diff"; then
    fail "$name: the listing differs from TSK's (< TSK, > ours):"
    cat "$name.diff"
  fi
  local count
  count=$(grep -c . "$name.tsk")
  ((count >= 20)) || fail "$name: only $count entries"
  # Every file's content.
  local files=0
  while IFS=$'\t' read -r type inode path; do
    [ "$type" = r ] || continue
    local ours tsk
    ours=$("$FAT_LIST" "$image" "${fat_args[@]}" --cat "$path" | sha256sum)
    tsk=$(icat "${tsk_args[@]}" "$image" "$inode" | sha256sum)
    [ "$ours" = "$tsk" ] || fail "$name: $path: content differs from TSK's ($ours, $tsk)"
    files=$((files + 1))
  done < <(awk -F'\t' '$1 ~ /^r\/r/ && $2 !~ /\(Volume Label Entry\)$/ { split($1, a, /[ :]/); print "r\t" a[2] "\t" $2 }' "$name.fls")
  # The fragmented file: more than one extent, and its bytes as written.
  local extents
  extents=$(awk -F'\t' '$2 == "EFI/Microsoft/Boot/bootmgfw fragmented.efi" { print $4 }' "$name.ours")
  ((${extents:-0} >= 2)) || fail "$name: the fragmented file has ${extents:-no} extents"
  "$FAT_LIST" "$image" "${fat_args[@]}" --cat "EFI/MICROSOFT/boot/BOOTMGFW FRAGMENTED.EFI" | cmp -s - d.bin ||
    fail "$name: the fragmented file's bytes (found without regard to case) differ from what was written"
  # The deleted entries are not listed.
  grep -q -e "fragment B" -e "entry number 7.txt" -e "gone" "$name.ours" && fail "$name: a deleted entry is listed"
  echo "$name: $count entries, $files files, fragmented file in $extents extents: same as TSK"
}

# FAT12 by mkfs.fat (4 MiB, 2 KiB clusters), and a 1.44 MB floppy by mformat.
mkfs.fat -F 12 -n ESP12 -C fat12.img 4096 >/dev/null
populate fat12.img 1
check fat12 fat12.img
mformat -i floppy.img -C -f 1440 -v FLOPPY ::
populate floppy.img 1
check floppy floppy.img

# FAT16, 32 MiB, 512-byte sectors; and 64 MiB of 4096-byte sectors.
mkfs.fat -F 16 -n ESP16 -C fat16.img 32768 >/dev/null
populate fat16.img 4
check fat16 fat16.img
mkfs.fat -F 16 -S 4096 -s 1 -n ESP16K -C fat16_4k.img 65536 >/dev/null
populate fat16_4k.img 4
check fat16_4k fat16_4k.img

# FAT32, 64 MiB in 512-byte clusters (131,000 clusters).
mkfs.fat -F 32 -s 1 -n ESP32 -C fat32.img 65536 >/dev/null
populate fat32.img 16
check fat32 fat32.img

# FAT32 in a disk of GPT partitions: the EFI system partition at 1 MiB, 70 MiB long.
truncate -s 80M disk.img
printf 'label: gpt\nstart=2048, size=143360, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n' | sfdisk -q disk.img
mkfs.fat -F 32 -s 1 -n ESPDISK --offset=2048 disk.img 71680 >/dev/null 2>&1
populate "disk.img@@1M" 16
check disk disk.img --offset 1048576 --length $((143360 * 512)) -o 2048

((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "all FAT images agree with TSK"
