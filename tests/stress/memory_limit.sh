#!/usr/bin/env bash
# A memory limit far below the file's size, on every way of changing it:
# in place, for a file with two hard links and, as another user, in a folder
# that refuses new files (the new contents wait in that user's state
# folder), and through a temporary file. Memory stays small: each converts,
# and leaves nothing behind.
. "$(dirname "$0")/lib.sh"
limit_kib=49152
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

cp big.csv "$scratch/big.expected"
"$cli" "$scratch/big.expected" >/dev/null
converted="Konverze proběhla úspěšně."

ln big.csv big-link.csv
limited "96 MiB file in place (two hard links)" 0 "$converted" \
  "$scratch/big.expected" "$cli" big.csv
[ "$(stat -c %h big.csv)" -eq 2 ] || fail "in place: the two names came apart"
rm big-link.csv
cp "$scratch/big.csv" big.csv

if id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  mkdir refusing
  mv big.csv refusing/big.csv
  chown nobody refusing/big.csv
  chmod 755 refusing
  mkdir "$scratch/nobody-state"
  chown nobody "$scratch/nobody-state"
  ln -s refusing/big.csv big.csv
  limited "96 MiB file in place (folder refuses new files)" 0 "$converted" \
    "$scratch/big.expected" env XDG_STATE_HOME="$scratch/nobody-state" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$cli" refusing/big.csv
  [ -z "$(ls -A refusing | grep -v '^big.csv$')" ] || fail "something left in the refusing folder"
  [ -z "$(find "$scratch/nobody-state" -type f)" ] || fail "something left in the state folder"
  [ "$(stat -c %U "$scratch/nobody-state/vorkelan")" = nobody ] &&
    [ "$(stat -c %a "$scratch/nobody-state/vorkelan")" = 700 ] ||
    fail "the state folder is not nobody's own, mode 700"
  rm big.csv
  mv refusing/big.csv big.csv
  rmdir refusing
  cp "$scratch/big.csv" big.csv
else
  echo "SKIP: in a folder refusing new files: needs root, the user nobody and setpriv"
fi

limited "96 MiB file through a temporary file" 0 "$converted" \
  "$scratch/big.expected" "$cli" big.csv
finish
