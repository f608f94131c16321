#!/usr/bin/env bash
# The signature checks of the Linux build and of the Windows build (under Wine) give the same lines,
# the verdicts that the report gives among them, for the same files: the EFI samples that scripts/fetch-efi-samples downloads, and files made here
# (a loader signed with a fresh key, one with a SHA-1 signature nested in it, one with a byte
# changed, one with the certificate table removed), with the two Microsoft db certificates of the
# fixtures and the fresh certificate as anchors.
#
#   authenticode_verdicts_test.sh LINUX_TOOL WINDOWS_EXE FIXTURES SAMPLES
#
# Exit 77 (skipped) when the exe or Wine is missing, or when there is nothing to check.
set -euo pipefail
linux_tool=$1
windows_exe=$2
fixtures=$3
samples=$4

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -f "$windows_exe" ] && [ -x "$wine" ] || { echo "skipped: $windows_exe or Wine is missing"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$fixtures/certs/MicCorUEFCA2011_2011-06-27.der" "$fixtures/certs/microsoft_uefi_ca_2023.der" "$work/"
anchors=(--anchor MicCorUEFCA2011_2011-06-27.der --anchor microsoft_uefi_ca_2023.der)
files=()
for sample in "$samples"/*.efi*; do  # the loaders, not the firmware variable store beside them
  [ -f "$sample" ] || continue
  cp "$sample" "$work/"
  files+=("${sample##*/}")
done

# Files made from systemd-boot, when it and the signing tools are there.
if [ -f "$work/systemd-bootx64.efi" ] && command -v openssl >/dev/null && command -v sbsign >/dev/null &&
   command -v osslsigncode >/dev/null; then
  (
    cd "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout fresh.key -out fresh.pem -subj "/CN=Kestrel verdicts signer" -days 36500
    openssl x509 -in fresh.pem -outform der -out fresh.der
    sbsign --key fresh.key --cert fresh.pem --output fresh.efi systemd-bootx64.efi
    osslsigncode sign -certs fresh.pem -key fresh.key -h sha1 -nest -in fresh.efi -out nested.efi
    # One byte of the headers changed (in the DOS stub), and the table cut off with its directory entry zeroed.
    cp fresh.efi changed.efi
    printf '\x01' | dd of=changed.efi bs=1 seek=64 conv=notrunc
    python3 - <<'EOF'
import struct
data = bytearray(open("fresh.efi", "rb").read())
at = struct.unpack_from("<I", data, 0x3C)[0]
optional = at + 24
entry = optional + (112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96) + 32
offset = struct.unpack_from("<I", data, entry)[0]
struct.pack_into("<II", data, entry, 0, 0)
open("removed.efi", "wb").write(data[:offset])
EOF
  ) >/dev/null 2>&1
  anchors+=(--anchor fresh.der)
  files+=(fresh.efi nested.efi changed.efi removed.efi)
fi
((${#files[@]})) || { echo "skipped: no files to check (scripts/setup fetches the samples)"; exit 77; }

cd "$work"
"$linux_tool" "${anchors[@]}" "${files[@]}" >linux.txt
WINEDEBUG=-all "$wine" "$windows_exe" "${anchors[@]}" "${files[@]}" 2>/dev/null | tr -d '\r' >windows.txt
if ! diff -u linux.txt windows.txt; then
  echo "FAIL: the Windows build's verdicts differ from the Linux build's"
  exit 1
fi
# Both the same, and not the same failure: each file has its lines, and the loaders that chain to
# the anchors reach them.
for file in "${files[@]}"; do
  grep -q "^$file: " linux.txt || { echo "FAIL: no line for $file"; cat linux.txt; exit 1; }
done
if [ -f shimx64.efi.signed ]; then
  grep -q '^shimx64.efi.signed: entry 0 .* anchor "MicCorUEFCA2011_2011-06-27" chain-valid yes problem ""$' linux.txt ||
    { echo "FAIL: shim's first signature does not reach its anchor"; cat linux.txt; exit 1; }
fi
if [ -f shimx64.efi.signed ]; then
  grep -q '^shimx64.efi.signed: verdict signed through the third-party UEFI CA (Microsoft Corporation UEFI CA 2011, Microsoft UEFI CA 2023;' linux.txt ||
    { echo "FAIL: shim's verdict"; cat linux.txt; exit 1; }
fi
if [ -f fresh.efi ]; then
  grep -q '^changed.efi: verdict SIGNATURE INVALID' linux.txt || { echo "FAIL: the changed file's verdict"; cat linux.txt; exit 1; }
  grep -q '^nested.efi: entry 0 depth 1 digest SHA-1 image-hash match .* anchor "fresh"' linux.txt ||
    { echo "FAIL: the nested signature is not checked"; cat linux.txt; exit 1; }
  grep -q '^changed.efi: .* image-hash differs ' linux.txt || { echo "FAIL: the changed file's hash matches"; cat linux.txt; exit 1; }
fi
echo "ok: $(wc -l <linux.txt) lines the same for ${#files[@]} files"
