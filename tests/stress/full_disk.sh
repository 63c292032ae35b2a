#!/usr/bin/env bash
# A real full disk (a small tmpfs): through a temporary file and, with two
# hard links, in place, where the file grows past the free space part-way
# and its old bytes must come back. WriteFailed, "Na disku není dost místa.",
# the file as it was, no temporary file.
. "$(dirname "$0")/lib.sh"
mnt=$scratch/mnt
mkdir "$mnt"
mount -t tmpfs -o size=8m tmpfs "$mnt" 2>/dev/null || skip "mounting a tmpfs is not permitted here"
cleanups+=("umount '$mnt'")

# full_disk_case NAME KIB [link]: a file of KIB kibibytes whose new version
# is larger, so the two don't fit together.
full_disk_case() {
  rm -f "$mnt"/* "$mnt"/.[!.]* 2>/dev/null || true
  "$gen_items_program" --seed 42 --mixed "$2K" >"$mnt/items.csv"  # whole lines
  [ "${3:-}" != link ] || ln "$mnt/items.csv" "$mnt/link.csv"
  cp "$mnt/items.csv" "$scratch/before.csv"
  local rc=0 err
  err=$(timeout 60 "$cli" "$mnt/items.csv" 2>&1 >/dev/null) || rc=$?
  if [ "$rc" -eq 1 ] && [[ "$err" == *"Nepodařilo se zapsat do souboru ! Na disku není dost místa."* ]] &&
     cmp -s "$mnt/items.csv" "$scratch/before.csv" && [ -z "$(temps "$mnt")" ]; then
    pass "$1: WriteFailed, \"Na disku není dost místa.\", the file as it was, no temporary file"
  else
    fail "$1: exit $rc, '$err', $(stat -c %s "$mnt/items.csv") bytes, $(ls -A "$mnt" | tr '\n' ' ')"
  fi
}
full_disk_case "through a temporary file" 5120
full_disk_case "in place" 7680 link
finish
