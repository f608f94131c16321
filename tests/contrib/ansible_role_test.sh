#!/usr/bin/env bash
# The Ansible role of contrib/ansible, run for real on this machine: three Linux "hosts" reached by
# ansible_connection=local, each with disk images of its own (made here with sfdisk and mkfs.fat),
# and a fourth whose image is missing. Each good host's report is fetched into
# COLLECT/<host>/report.json, is valid against the schema and names that host's images and no
# other's; the bad host fails without stopping the others and leaves no report. The Windows tasks
# cannot run here: the playbook's syntax check resolves their modules.
# Needs KESTREL, PYTHON, SCHEMA, SCHEMA_VALIDATOR and CONTRIB (the contrib folder).
set -u
source "$(dirname "$0")/../checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ansible's own files (its temporary folders, its fact cache) in the work folder, and no
# configuration of this machine's user read.
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_REMOTE_TEMP=$work/ansible/remote
mkdir -p "$work/ansible"
: >"$work/ansible/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_PYTHON_INTERPRETER=$PYTHON ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_INVENTORY_UNPARSED_WARNING=0

# A disk image of 8 MiB with one FAT partition from sector 2048: an MBR (dos) or a GPT label.
make_image() {  # path, label type
  truncate -s 8M "$1"
  if [ "$2" = gpt ]; then
    printf 'label: gpt\nstart=2048, size=12288, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n' | sfdisk -q "$1"
  else
    printf 'label: dos\nstart=2048, size=12288, type=c, bootable\n' | sfdisk -q "$1"
  fi
  mkfs.fat --offset 2048 -n KESTREL "$1" 6144 >/dev/null
}
mkdir -p "$work/images"
make_image "$work/images/alpha.img" dos
make_image "$work/images/beta-system.img" gpt
make_image "$work/images/beta-stick.img" dos
make_image "$work/images/gamma.img" gpt

cat >"$work/inventory.yml" <<EOF
rescue:
  hosts:
    alpha:
      kestrel_images: [$work/images/alpha.img]
    beta:
      kestrel_images: [$work/images/beta-system.img, $work/images/beta-stick.img]
    gamma:
      kestrel_images: [$work/images/gamma.img]
      kestrel_switches: ["-R", "--no-uefi"]
    delta:
      kestrel_images: [$work/images/missing.img]
  vars:
    ansible_connection: local
    kestrel_linux_binary: $KESTREL
EOF

# The hosts' temporary folder, where the role makes its work folders (tempfile follows TMPDIR).
mkdir -p "$work/hosts-tmp"
export TMPDIR=$work/hosts-tmp
playbook=$CONTRIB/ansible/collect.yml
check "the playbook's syntax, the Windows tasks with it" \
  ansible-playbook --syntax-check -i "$CONTRIB/ansible/inventory.example.yml" "$playbook"
ansible-playbook -i "$work/inventory.yml" "$playbook" -e "collect_dir=$work/collected" >"$work/run.txt" 2>&1
code=$?
check "the run fails for delta alone (exit $code)" test "$code" -eq 2
for host in alpha beta gamma; do
  check "$host: ok, nothing failed" grep -qE "^$host +: ok=[1-9][0-9]* .*failed=0 " "$work/run.txt"
done
check "delta: failed" grep -qE "^delta +: .*failed=1 " "$work/run.txt"
check "delta: no report" test ! -e "$work/collected/delta/report.json"
check "delta: the reason is told" grep -q "missing.img" "$work/run.txt"

# Each report: valid, and its disk sources are that host's images, in order.
while IFS='|' read -r host images uefi; do
  report=$work/collected/$host/report.json
  check "$host: report fetched" test -s "$report"
  check "$host: report valid against the schema" "$PYTHON" "$SCHEMA_VALIDATOR" "$SCHEMA" "$report"
  check "$host: names its own images ($images)" "$PYTHON" -c '
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
paths = [source["path"] for source in report["system"]["offline"]["sources"]]
sys.exit(0 if paths == sys.argv[2].split() and report["disksFound"] == len(paths) else 1)' \
    "$report" "$(for image in $images; do printf '%s ' "$work/images/$image"; done)"
  check "$host: the switches it was given (uefi $uefi)" "$PYTHON" -c '
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(0 if report["options"]["uefi"] == (sys.argv[2] == "on") else 1)' "$report" "$uefi"
  check "$host: Kestrel.log fetched beside it" test -s "$work/collected/$host/Kestrel.log"
done <<'EOF'
alpha|alpha.img|on
beta|beta-system.img beta-stick.img|on
gamma|gamma.img|off
EOF
check "no work folder left behind on the hosts" test -z "$(ls -A "$work/hosts-tmp")"

# The fetched folder is what kestrel --summary reads: one row a good host.
"$KESTREL" --summary "$work/collected" >"$work/summary.txt" 2>&1
check "kestrel --summary over the fetched reports: exit 0" test $? -eq 0
check "kestrel --summary: a row for each good host" \
  test "$(sed 1d "$work/summary.txt" | awk '{print $1 " " $2}' | tr '\n' ' ')" = "alpha 1 beta 2 gamma 1 "

[ "$failed" -eq 0 ] || cat "$work/run.txt"
tally
