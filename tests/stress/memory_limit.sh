#!/usr/bin/env bash
# A memory limit far below the file's size where the file must be held in
# memory: in place, for a file with two hard links and, as another user, in
# a folder that refuses new files; "Nedostatek paměti.", the file unchanged.
# Through a temporary file memory stays small and the same limit is no
# obstacle.
. "$(dirname "$0")/lib.sh"
limit_kib=49152
read_failed="Nepodařilo se načíst zdrojová data !"
work=$scratch/work
mkdir "$work"
chmod 755 "$scratch" "$work"  # the user nobody works in here too
cd "$work"
gen_items 96 big.csv
cp big.csv "$scratch/big.csv"

# limited NAME EXIT TEXT EXPECTED COMMAND...: COMMAND under the limit exits
# with EXIT, says TEXT, and leaves big.csv equal to EXPECTED.
limited() {
  local name=$1 want_rc=$2 text=$3 expected=$4
  shift 4
  local rc=0 output
  output=$(ulimit -v "$limit_kib"; timeout 120 "$@" 2>&1) || rc=$?
  if [ "$rc" -ne "$want_rc" ] || [[ "$output" != *"$text"* ]]; then
    fail "$name: exit $rc: ${output:0:300}"
  elif ! cmp -s big.csv "$expected"; then
    fail "$name: the file is not as it should be"
  else
    pass "limit $((limit_kib / 1024)) MiB, $name: exit $rc, '$text'"
  fi
}

ln big.csv big-link.csv
limited "96 MiB file in place (two hard links)" 1 "$read_failed Nedostatek paměti." \
  "$scratch/big.csv" "$cli" big.csv
rm big-link.csv

if id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  mkdir refusing
  mv big.csv refusing/big.csv
  chown nobody refusing/big.csv
  chmod 755 refusing
  ln -s refusing/big.csv big.csv
  limited "96 MiB file in place (folder refuses new files)" 1 "$read_failed Nedostatek paměti." \
    "$scratch/big.csv" setpriv --reuid=nobody --regid=nogroup --clear-groups "$cli" refusing/big.csv
  [ -z "$(ls -A refusing | grep -v '^big.csv$')" ] || fail "something left in the refusing folder"
  rm big.csv
  mv refusing/big.csv big.csv
  rmdir refusing
else
  echo "SKIP: in a folder refusing new files: needs root, the user nobody and setpriv"
fi

cp big.csv "$scratch/big.expected"
"$cli" "$scratch/big.expected" >/dev/null
limited "96 MiB file through a temporary file" 0 "Konverze proběhla úspěšně." \
  "$scratch/big.expected" "$cli" big.csv
finish
