#!/usr/bin/env bash
# Boot code as the installers leave it on a disk, made during the run by the real tools, and the
# names kestrel gives sector 0 (MBR_CODE and BOOT_SECTOR of Plover.log) and partition boot sectors
# (the VBR scan of kestrel --image):
#   - GRUB 2: core.img made by grub-mkimage, installed by grub-bios-setup on an MBR disk (over a
#     SYSLINUX MBR, whose bytes stay in the BPB hole), with boot.img and with boot_hybrid.img, and
#     on a GPT disk with a BIOS boot partition; the installed sector differs from boot.img in the
#     bytes the installer patches, and only there;
#   - SYSLINUX: extlinux installed on a mounted ext2 partition, and on a FAT32 one (extlinux when
#     the kernel mounts FAT, SYSLINUX's own FAT installer otherwise), with mbr.bin on the MBR;
#   - Debian's install-mbr with its default parameters and with others;
#   - mkfs.fat -F 12, 16 and 32 on whole devices, twice each (different volume ids), mkntfs,
#     sgdisk -o with no boot code and with SYSLINUX's GPT MBR, sfdisk on an empty disk;
#   - hybrid ISOs made by xorriso: with isolinux.bin and each isohybrid MBR, and GRUB's rescue ISO
#     with boot_hybrid.img, as grub-mkrescue makes it.
# The boot code comes from Debian's packages, downloaded but not installed
# (scripts/fetch-boot-code-samples); the installers run from that folder. The cases that need loop
# devices and mounts are skipped, each with a line that says why, when the test is not run as root
# or the kernel gives no loop device.
#
#   bash tests/analysis/installed_boot_code_test.sh build/linux/kestrel build/boot-code-samples
set -uo pipefail
export LC_ALL=C
unset SOURCE_DATE_EPOCH  # mkfs.fat would take its volume id from it
kestrel=$(realpath "${1:?the kestrel binary}")
samples=$(realpath "${2:?the boot-code samples folder (scripts/fetch-boot-code-samples)}")
grub=$samples/grub-pc-bin/i386-pc
syslinux=$samples/syslinux-common

for file in "$grub/boot.img" "$grub/boot_hybrid.img" "$grub/cdboot.img" "$grub/grub-bios-setup" "$samples/grub-common/grub-mkimage" \
  "$syslinux/mbr.bin" "$syslinux/gptmbr.bin" "$syslinux/ldlinux.c32" "$samples/extlinux/extlinux" \
  "$samples/syslinux/syslinux" "$samples/mbr/install-mbr" "$samples/isolinux/isolinux.bin" \
  "$samples/isolinux/isohdpfx.bin" "$samples/isolinux/isohdppx.bin"; do
  [ -f "$file" ] || { echo "SKIP: $file is missing: run scripts/fetch-boot-code-samples"; exit 77; }
done
for tool in sfdisk sgdisk mkfs.fat mkfs.ext2 mkntfs mcopy mattrib xorriso iconv xxd cmp; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: run scripts/setup"; exit 1; }
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }
skip() { echo "SKIP: $*"; }

work=$(mktemp -d)
# One disk at a time is attached and at most one of its partitions mounted: what the trap must
# undo.
loop=""
mountpoint=""
cleanup() {
  [ -z "$mountpoint" ] || umount "$mountpoint"
  [ -z "$loop" ] || losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
MiB=$((1024 * 1024))

# --- Naming -----------------------------------------------------------------------------------

# Sector 0 of IMAGE analysed as a 512-byte file in a folder of its own; sets code and boot_sector
# to the MBR_CODE and BOOT_SECTOR values of its Plover.log (empty when the line is missing) and
# sector to the file.
analyse() {
  local image=$1 folder
  folder=$(mktemp -d "$work/sector.XXXX")
  sector=$folder/sector.bin
  head -c 512 "$image" >"$sector"
  "$kestrel" "$sector" >/dev/null 2>"$folder/stderr.txt" || echo "kestrel $sector failed: $(cat "$folder/stderr.txt")"
  local log
  log=$(iconv -f UTF-16LE -t UTF-8 "$folder/Plover.log" 2>/dev/null | tr -d '\r')
  code=$(sed -n 's/^MBR_CODE        : //p' <<<"$log")
  boot_sector=$(sed -n 's/^BOOT_SECTOR     : //p' <<<"$log")
}

# Checks that sector 0 of IMAGE is named NAME and, when given, described as BOOT_SECTOR; on a
# mismatch, prints what kestrel gave and the sector.
expect_code() {
  local what=$1 image=$2 name=$3 described=${4-}
  analyse "$image"
  if [ "$code" != "$name" ]; then
    fail "$what: MBR_CODE is '$code', not '$name'"
    xxd -g1 "$sector"
  elif [ -n "$described" ] && [ "$boot_sector" != "$described" ]; then
    fail "$what: BOOT_SECTOR is '$boot_sector', not '$described'"
    xxd -g1 "$sector"
  else
    pass "$what: $name${described:+ / $described}"
  fi
}

# The VBR scan of IMAGE must have the line LINE under "Additional scan".
expect_vbr_line() {
  local what=$1 image=$2 line=$3 folder
  folder=$(mktemp -d "$work/scan.XXXX")
  (cd "$folder" && "$kestrel" --image "$image" -R --vbr >stdout.txt 2>stderr.txt) ||
    echo "kestrel --image $image failed: $(cat "$folder/stderr.txt")"
  # grep reads to the end: with pipefail, one that stopped at the first match would fail the pipe.
  if iconv -f UTF-16LE -t UTF-8 "$folder/Kestrel.log" 2>/dev/null | tr -d '\r' | grep -xF "$line" >/dev/null; then
    pass "$what: $line"
  else
    fail "$what: no line '$line'; the VBR lines are:"
    iconv -f UTF-16LE -t UTF-8 "$folder/Kestrel.log" 2>/dev/null | tr -d '\r' | grep -F '\VBR' || echo "  (none)"
    local start
    start=$(sfdisk -d "$image" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -n 1)
    dd if="$image" bs=512 skip="${start:-0}" count=1 status=none | xxd -g1
    dd if="$image" bs=512 skip="${start:-0}" count=1 status=none | strings -n 4 | sed 's/^/  text: /'
  fi
}

# The offsets (hexadecimal) at which the first 440 bytes of two sectors differ, on one line.
differing_offsets() {
  cmp -l <(head -c 440 "$1") <(head -c 440 "$2") | awk '{ printf "%s%X", (n++ ? " " : ""), $1 - 1 }'
}

# --- Loop devices -----------------------------------------------------------------------------

loop_ok=""
if [ "$(id -u)" -ne 0 ]; then
  loop_why="the test is not run as root"
elif ! probe=$(truncate -s 1M "$work/probe.img" && losetup -f --show "$work/probe.img" 2>&1); then
  loop_why="no loop device: $probe"
else
  losetup -d "$probe"
  loop_ok=1
fi

# Attaches IMAGE with its partitions; sets loop. Without udev the partition nodes may not be there
# after losetup -P: partx adds them.
attach() {
  loop=$(losetup -f --show -P "$1") || { loop=""; return 1; }
  [ -b "${loop}p1" ] || partx -a "$loop" 2>/dev/null
  [ -b "${loop}p1" ]
}

# Detaches the attached disk at once: a loop device left for the trap could by then have been
# detached and taken by another test.
detach() {
  # What the installers wrote through the partitions' devices reaches the image file first.
  sync
  local device
  for device in "$loop" "$loop"p*; do [ -b "$device" ] && blockdev --flushbufs "$device" 2>/dev/null; done
  losetup -d "$loop" && loop=""
}

# Mounts DEVICE (with mount's options before it) on a new folder; sets mountpoint.
mount_on() {
  local folder
  folder=$(mktemp -d "$work/mnt.XXXX")
  mount "$@" "$folder" 2>"$work/mount.err" || return 1
  mountpoint=$folder
}

unmount() {
  umount "$mountpoint" && mountpoint=""
}

# Unmounts and detaches whatever is still mounted or attached.
release() {
  [ -z "$mountpoint" ] || unmount
  [ -z "$loop" ] || detach
}

# grub-bios-setup finds the partition under its -d folder through `udevadm info --query path`; on a
# machine with no udev, a stand-in answers that one query from sysfs.
if ! command -v udevadm >/dev/null; then
  mkdir -p "$work/bin"
  cat >"$work/bin/udevadm" <<'EOF'
#!/bin/sh
[ "$1 $2 $3 $4" = "info --query path --name" ] || exit 1
numbers=$(stat -L -c '%t %T' "$5") || exit 1
set -- $numbers
link=$(readlink "/sys/dev/block/$((0x$1)):$((0x$2))") || exit 1
echo "/${link#../../}"
EOF
  chmod +x "$work/bin/udevadm"
  export PATH="$work/bin:$PATH"
fi

# --- 1. GRUB 2, installed by grub-bios-setup ---------------------------------------------------

# The bytes of boot.img that grub-bios-setup sets: the BPB hole (kept from the sector it replaces),
# the core's sector, the boot drive, and the jump over the drive check (filled with NOPs on a hard
# disk). An installed sector differs from boot.img there and nowhere else in its code.
grub_patched() {
  local offset
  for offset in "$@"; do
    offset=$((16#$offset))
    ((offset >= 0x03 && offset < 0x5A || offset >= 0x5C && offset <= 0x64 || offset == 0x66 || offset == 0x67)) || return 1
  done
}

# Installs core.img (MODULES) with BOOT_IMAGE onto the disk of loop device LOOP, whose partition
# PART holds /boot/grub.
grub_install() {
  local loop=$1 part=$2 boot_image=$3
  shift 3
  mkfs.ext2 -q "${loop}p$part" || return 1
  mount_on "${loop}p$part" || { echo "mount: $(cat "$work/mount.err")"; return 1; }
  mkdir -p "$mountpoint/boot/grub"
  cp "$grub/$boot_image" "$mountpoint/boot/grub/boot.img"
  "$samples/grub-common/grub-mkimage" -O i386-pc -d "$grub" -o "$mountpoint/boot/grub/core.img" \
    -p /boot/grub "$@" || return 1
  "$grub/grub-bios-setup" -d "$mountpoint/boot/grub" "$loop" || return 1
  unmount
}

# Installs GRUB on IMAGE (core.img of MODULES, /boot/grub on partition PART, BOOT_IMAGE in sector
# 0) and checks the name (and the description, when given) and that sector 0 differs from
# BOOT_IMAGE only in the bytes the installer sets, among them those listed in MUST.
grub_case() {
  local what=$1 image=$2 boot_image=$3 part=$4 must=$5 described=$6 offsets offset
  shift 6
  if ! { attach "$image" && grub_install "$loop" "$part" "$boot_image" "$@"; }; then
    release
    fail "$what: could not be installed"
    return
  fi
  release
  expect_code "$what" "$image" "GRUB 2 MBR Code" "$described"
  offsets=$(differing_offsets "$grub/$boot_image" "$image")
  echo "  $what: differs from $boot_image at $offsets"
  for offset in $must; do
    [[ " $offsets " == *" $offset "* ]] || fail "$what: byte 0x$offset is the same as in $boot_image"
  done
  # shellcheck disable=SC2086
  grub_patched $offsets || { fail "$what: differs from $boot_image outside the bytes the installer sets"; xxd -g1 "$sector"; }
}

if [ -z "$loop_ok" ]; then
  skip "GRUB 2 installed by grub-bios-setup: $loop_why"
else
  # MBR: a 1 MiB gap for the core, an ext2 partition for /boot/grub. SYSLINUX's MBR was there
  # before, so its bytes 3 to 0x59 are what GRUB keeps in the BPB hole; the drive check is jumped
  # over on hard disks (0x66-0x67).
  for boot_image in boot.img boot_hybrid.img; do
    truncate -s $((8 * MiB)) "grub_$boot_image"
    printf 'label: dos\nstart=2048, type=83, bootable\n' | sfdisk -q "grub_$boot_image"
    dd if="$syslinux/mbr.bin" of="grub_$boot_image" bs=440 count=1 conv=notrunc status=none
    grub_case "GRUB 2 $boot_image on an MBR disk" "grub_$boot_image" "$boot_image" 1 "3 59 66 67" "" \
      biosdisk part_msdos ext2
  done

  # GPT: the core in a BIOS boot partition at sector 2048 (0x5C-0x5D), /boot/grub on the second.
  truncate -s $((8 * MiB)) grub_gpt.img
  sgdisk -n1:2048:+1M -t1:ef02 -n2:0:0 -t2:8300 grub_gpt.img >/dev/null
  grub_case "GRUB 2 boot.img on a GPT disk (BIOS boot partition)" grub_gpt.img boot.img 2 "5C 5D 66 67" \
    "GPT protective MBR (boot code: GRUB 2 MBR Code)" biosdisk part_gpt ext2
fi

# --- 2. SYSLINUX installed on a partition, mbr.bin on the MBR -----------------------------------

if [ -z "$loop_ok" ]; then
  skip "extlinux installed on mounted partitions: $loop_why"
else
  # extlinux on ext2: it writes its boot sector, with no parameter block, in the partition's first
  # sector.
  truncate -s $((8 * MiB)) extlinux_ext2.img
  printf 'label: dos\nstart=2048, type=83, bootable\n' | sfdisk -q extlinux_ext2.img
  if attach extlinux_ext2.img && mkfs.ext2 -q "${loop}p1" && mount_on "${loop}p1" &&
    "$samples/extlinux/extlinux" --install "$mountpoint" >/dev/null 2>&1; then
    release
    dd if="$syslinux/mbr.bin" of=extlinux_ext2.img bs=440 count=1 conv=notrunc status=none
    expect_code "extlinux on ext2, mbr.bin" extlinux_ext2.img "SYSLINUX MBR Code"
    expect_vbr_line "extlinux on ext2, the VBR scan" "$work/extlinux_ext2.img" \
      'Device\Harddisk0\Partition1\VBR => SYSLINUX volume boot record in sector 2048'
  else
    release
    fail "extlinux on ext2: could not be installed"
  fi
fi

# FAT32 (enough clusters to be FAT32 by count): extlinux needs it mounted; where the kernel has no
# FAT driver, SYSLINUX's own installer writes the same boot sector through mtools, unmounted.
truncate -s $((40 * MiB)) syslinux_fat32.img
printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q syslinux_fat32.img
mkfs.fat -F 32 --offset 2048 syslinux_fat32.img $((39 * 1024)) >/dev/null
installer=""
if [ -z "$loop_ok" ]; then
  skip "extlinux on FAT32: $loop_why; SYSLINUX's FAT installer is used"
elif attach syslinux_fat32.img && mount_on -t vfat "${loop}p1"; then
  "$samples/extlinux/extlinux" --install "$mountpoint" >/dev/null 2>&1 && installer=extlinux
  release
  [ -n "$installer" ] || fail "extlinux on FAT32: extlinux --install failed"
else
  release
  skip "extlinux on FAT32: the FAT32 partition cannot be mounted here ($(head -n 1 "$work/mount.err")); SYSLINUX's FAT installer is used"
fi
if [ -z "$installer" ]; then
  if MTOOLS_SKIP_CHECK=1 "$samples/syslinux/syslinux" --install --offset $((2048 * 512)) syslinux_fat32.img; then
    installer=syslinux
  else
    fail "syslinux --install on FAT32 failed"
  fi
fi
if [ -n "$installer" ]; then
  dd if="$syslinux/mbr.bin" of=syslinux_fat32.img bs=440 count=1 conv=notrunc status=none
  expect_code "$installer on FAT32, mbr.bin" syslinux_fat32.img "SYSLINUX MBR Code"
  expect_vbr_line "$installer on FAT32, the VBR scan" "$work/syslinux_fat32.img" \
    'Device\Harddisk0\Partition1\VBR => FAT32 volume boot record (SYSLINUX) in sector 2048'
fi

# --- 3. Debian's install-mbr -------------------------------------------------------------------

# On a plain file with a partition table, with the default parameters and with others (boot
# partition 1 or the floppy, a timeout, always interrupt), which it keeps from 0x18C on.
truncate -s $((2 * MiB)) debian_default.img
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q debian_default.img
cp debian_default.img debian_options.img
"$samples/mbr/install-mbr" debian_default.img || fail "install-mbr failed"
"$samples/mbr/install-mbr" -e 1F -t 50 -i a debian_options.img || fail "install-mbr -e 1F -t 50 -i a failed"
expect_code "install-mbr" debian_default.img "Debian MBR Code"
expect_code "install-mbr -e 1F -t 50 -i a" debian_options.img "Debian MBR Code"
offsets=$(differing_offsets debian_default.img debian_options.img)
echo "  install-mbr: the parameters differ at $offsets"
[ -n "$offsets" ] || fail "install-mbr: the options changed no byte"

# --- 4. Formatters and partitioners ------------------------------------------------------------

# mkfs.fat on whole devices ("superfloppy"), twice each: the volume ids differ, both are named.
for fat in 12 16 32; do
  case $fat in 12) size=4 ;; 16) size=16 ;; 32) size=40 ;; esac  # MiB: a cluster count of that FAT
  for run in 1 2; do
    truncate -s $((size * MiB)) "fat${fat}_$run.img"
    mkfs.fat -F "$fat" -I "fat${fat}_$run.img" >/dev/null || fail "mkfs.fat -F $fat failed"
    expect_code "mkfs.fat -F $fat, run $run" "fat${fat}_$run.img" "mkfs.fat Boot Code" \
      "FAT$fat volume boot record (mkfs.fat code, not bootable)"
  done
  cmp -s <(head -c 512 "fat${fat}_1.img") <(head -c 512 "fat${fat}_2.img") &&
    fail "mkfs.fat -F $fat: both runs wrote the same sector 0 (the volume id should differ)"
done

truncate -s $((16 * MiB)) ntfs.img
mkntfs -F -Q -q ntfs.img >/dev/null 2>&1 || fail "mkntfs failed"
expect_code "mkntfs" ntfs.img "mkntfs Boot Code" "NTFS volume boot record (mkntfs code, not bootable)"

truncate -s $((2 * MiB)) gpt.img
sgdisk -o gpt.img >/dev/null || fail "sgdisk -o failed"
expect_code "sgdisk -o" gpt.img "Empty MBR Code" "GPT protective MBR (no boot code)"
dd if="$syslinux/gptmbr.bin" of=gpt.img bs=440 count=1 conv=notrunc status=none
expect_code "sgdisk -o with gptmbr.bin" gpt.img "SYSLINUX GPT MBR Code" \
  "GPT protective MBR (boot code: SYSLINUX GPT MBR Code)"

truncate -s $((2 * MiB)) sfdisk.img
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q sfdisk.img
expect_code "sfdisk on an empty disk" sfdisk.img "Empty MBR Code"

# --- 5. Hybrid ISOs ---------------------------------------------------------------------------

mkdir -p iso/isolinux
cp "$samples/isolinux/isolinux.bin" "$syslinux/ldlinux.c32" iso/isolinux/
for mbr in isohdpfx.bin isohdppx.bin; do
  if xorriso -as mkisofs -quiet -o "${mbr%.bin}.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot \
    -boot-load-size 4 -boot-info-table -isohybrid-mbr "$samples/isolinux/$mbr" iso 2>xorriso.err; then
    expect_code "xorriso -isohybrid-mbr $mbr" "${mbr%.bin}.iso" "isohybrid MBR Code"
  else
    fail "xorriso -isohybrid-mbr $mbr: $(cat xorriso.err)"
  fi
done

# GRUB's rescue ISO the way grub-mkrescue makes it: cdboot.img and a core for iso9660 as the El
# Torito image, boot_hybrid.img as the MBR, in which xorriso writes the El Torito image's address
# at 0x1B0.
mkdir -p grub_iso/boot/grub/i386-pc
if "$samples/grub-common/grub-mkimage" -O i386-pc -d "$grub" -o core_cd.img -p /boot/grub biosdisk iso9660 &&
  cat "$grub/cdboot.img" core_cd.img >grub_iso/boot/grub/i386-pc/eltorito.img &&
  xorriso -as mkisofs -quiet -o grub.iso -b boot/grub/i386-pc/eltorito.img -no-emul-boot -boot-load-size 4 \
    -boot-info-table --grub2-boot-info --grub2-mbr "$grub/boot_hybrid.img" --protective-msdos-label grub_iso 2>xorriso.err; then
  expect_code "GRUB 2 boot_hybrid.img by xorriso --grub2-mbr" grub.iso "GRUB 2 MBR Code"
  offsets=$(differing_offsets "$grub/boot_hybrid.img" grub.iso)
  echo "  GRUB 2 boot_hybrid.img by xorriso: differs from boot_hybrid.img at $offsets"
  [[ $offsets == 1B0* ]] || fail "GRUB 2 boot_hybrid.img by xorriso: the address at 0x1B0 is not written, or code before it changed"
else
  fail "xorriso --grub2-mbr: $(cat xorriso.err)"
fi

echo "$failures failures"
[ "$failures" -eq 0 ]
