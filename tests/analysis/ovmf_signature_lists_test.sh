#!/usr/bin/env bash
# Real signature lists: the PK, KEK and db of the variable store that Debian's ovmf package ships
# with Microsoft's keys enrolled (OVMF_VARS_4M.ms.fd, fetched by scripts/fetch-efi-samples), taken
# out of the store by ovmf_pk.py and read by the test-only tool signature_lists. Each certificate's
# subject and SHA-1 thumbprint must be what OpenSSL says of the same DER; the PK holds one
# certificate, KEK and db Microsoft's.
#
#   ovmf_signature_lists_test.sh SIGNATURE_LISTS OVMF_PK_PY PYTHON SAMPLES
#
# Exit 77 (skipped) when the store or openssl is missing.
set -euo pipefail
tool=$1
helper=$2
python=$3
store=$4/OVMF_VARS_4M.ms.fd

[ -f "$store" ] || { echo "skipped: no $store (scripts/fetch-efi-samples)"; exit 77; }
command -v openssl >/dev/null || { echo "skipped: openssl is missing"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

for name in PK KEK db; do
  "$python" "$helper" "$store" "$work/$name.bin" "$name"
  mkdir "$work/$name"
  "$tool" "$work/$name.bin" "$work/$name" >"$work/$name.txt" || { cat "$work/$name.txt"; fail "$name does not read as whole lists"; }
  echo "$name:"
  cat "$work/$name.txt"
  number=0
  while IFS=$'\t' read -r kind thumbprint _ subject; do
    [ "$kind" = x509 ] || continue
    number=$((number + 1))
    der=$work/$name/$number.der
    expected=$(openssl x509 -inform der -noout -subject -nameopt sep_comma_plus_space -in "$der")
    [ "subject=$subject" = "$expected" ] || fail "$name certificate $number: subject \"$subject\", OpenSSL says \"$expected\""
    expected=$(openssl x509 -inform der -noout -fingerprint -sha1 -in "$der" | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')
    [ "$thumbprint" = "$expected" ] || fail "$name certificate $number: thumbprint $thumbprint, OpenSSL says $expected"
  done <"$work/$name.txt"
  [ "$number" -gt 0 ] || fail "$name holds no certificate"
done

[ "$(wc -l <"$work/PK.txt")" -eq 1 ] || fail "the PK holds more than its one certificate"
grep -q $'^x509\t.*\t77fa9abd-0359-4d32-bd60-28f4e78f784b\t.*CN=Microsoft Corporation KEK CA 2011$' "$work/KEK.txt" ||
  fail "KEK does not hold Microsoft's KEK CA 2011"
for cn in "Microsoft Windows Production PCA 2011" "Microsoft Corporation UEFI CA 2011"; do
  grep -q $'^x509\t.*\t77fa9abd-0359-4d32-bd60-28f4e78f784b\t.*CN='"$cn"'$' "$work/db.txt" || fail "db does not hold $cn"
done
echo "PASS"
