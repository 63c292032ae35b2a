#!/usr/bin/env bash
# The command-line companion under hard conditions: killed at random moments,
# interrupted, on a full disk, racing a second copy of itself, against a
# locked file, and fed bad paths and bad contents.
#
# Sizes (CI defaults; raise them for a longer local run):
#   CRASH_MIB=50 CRASH_KILLS=10   the SIGKILL test
#   RACE_ROUNDS=30                two converters at once
# Generated files go to a scratch folder under /tmp (VORKELAN_SCRATCH).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
. scripts/lib.sh
vorkelan_install g++ cmake ninja-build util-linux

crash_mib=${CRASH_MIB:-50}
crash_kills=${CRASH_KILLS:-10}
race_rounds=${RACE_ROUNDS:-30}

build=build/rel-stage
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORKELAN_BUILD_GUI=OFF \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target vorkelan-convert >/dev/null
cli=$root/$build/cli/vorkelan-convert
g++ -O2 -o "$build/hold_lock" tests/reliability/hold_lock.cc
hold_lock=$root/$build/hold_lock

scratch=$(mktemp -d "${VORKELAN_SCRATCH:-/tmp}/vorkelan-reliability.XXXXXX")
mnt=""
cleanup() {
  if [ -n "$mnt" ] && mountpoint -q "$mnt"; then umount "$mnt" || true; fi
  chmod -R u+rwX "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok   $*"; }

# The day number the converter writes today (days since 30 December 1899).
today=$(( $(date -u -d "$(date +%F)" +%s) / 86400 + 25569 ))

# gen_items MIB FILE: an item file of about MIB mebibytes, lines of every
# kind the converter meets (CR LF and LF, Windows-1250 text, further fields).
gen_items() {
  local block=$scratch/block.csv
  awk 'BEGIN {
    srand(42); codes = "ADHVxa"
    while (n < 1048576) {
      line = substr(codes, int(rand() * 6) + 1, 1) ";"
      fields = int(rand() * 7)
      for (f = 0; f < fields; f++) {
        len = int(rand() * 24)
        text = ""
        for (c = 0; c < len; c++) text = text sprintf("%c", 97 + int(rand() * 26))
        if (rand() < 0.1) text = text "\350\232"
        line = line text ";"
      }
      line = line (rand() < 0.3 ? "\n" : "\r\n")
      printf "%s", line
      n += length(line)
    }
  }' >"$block"
  : >"$2"
  local i
  for ((i = 0; i < $1; i++)); do cat "$block" >>"$2"; done
  rm -f "$block"
}

# temps DIR: the temporary files a conversion left in DIR.
temps() { find "$1" -maxdepth 1 -name '.*.vorkelan-*' | sort; }

now_ms() { date +%s%3N; }

# ------------------------------------------------------------- crash test
echo "== crash test: SIGKILL at $crash_kills random moments, ${crash_mib} MiB file ($(date +%T))"
crash=$scratch/crash
mkdir "$crash"
gen_items "$crash_mib" "$scratch/original.csv"
cp "$scratch/original.csv" "$crash/items.csv"
start=$(now_ms)
"$cli" "$crash/items.csv" >/dev/null
duration=$(( $(now_ms) - start ))
cp "$crash/items.csv" "$scratch/converted.csv"
echo "   one conversion takes ${duration} ms"

kills=0 attempts=0 kept_old=0 kept_new=0 stale=0
while [ "$kills" -lt "$crash_kills" ] && [ "$attempts" -lt $((crash_kills * 5)) ]; do
  attempts=$((attempts + 1))
  cp "$scratch/original.csv" "$crash/items.csv"
  # Every third kill falls near the end, around the rename.
  if [ $((attempts % 3)) -eq 0 ]; then
    delay_ms=$(( duration * 80 / 100 + RANDOM % (duration * 25 / 100 + 1) ))
  else
    delay_ms=$(( RANDOM * RANDOM % (duration + 1) ))
  fi
  "$cli" "$crash/items.csv" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  rc=0
  wait "$pid" 2>/dev/null || rc=$?
  [ "$rc" -eq 137 ] || continue  # it had finished first: not a kill during its run
  kills=$((kills + 1))
  if cmp -s "$crash/items.csv" "$scratch/original.csv"; then
    kept_old=$((kept_old + 1))
  elif cmp -s "$crash/items.csv" "$scratch/converted.csv"; then
    kept_new=$((kept_new + 1))
  else
    fail "crash: after SIGKILL at ${delay_ms} ms the file is neither the original nor the converted one ($(stat -c %s "$crash/items.csv") bytes)"
  fi
  for t in $(temps "$crash"); do
    stale=$((stale + 1))
    rm -f "$t"
  done
  if [ "$(find "$crash" -mindepth 1 | wc -l)" -ne 1 ]; then
    fail "crash: unexpected files: $(ls -A "$crash")"
  fi
done
[ "$kills" -ge "$crash_kills" ] || fail "crash: only $kills kills landed during a run"
pass "crash: $kills kills survived ($kept_old left the original, $kept_new the converted file, $stale stale temporary files)"

# ------------------------------------------------- SIGINT, SIGTERM, SIGHUP
echo "== termination signals remove the temporary file ($(date +%T))"
for sig in INT TERM HUP INT TERM; do
  cp "$scratch/original.csv" "$crash/items.csv"
  "$cli" "$crash/items.csv" >/dev/null 2>&1 &
  pid=$!
  # Wait until it writes its temporary file, then a little more.
  for ((i = 0; i < 500; i++)); do
    [ -n "$(temps "$crash")" ] && break
    sleep 0.01
  done
  sleep "0.$(printf '%03d' $((RANDOM % (duration < 1000 ? duration / 2 + 1 : 500))))"
  kill -"$sig" "$pid" 2>/dev/null || true
  rc=0
  wait "$pid" 2>/dev/null || rc=$?
  left=$(temps "$crash")
  if [ -n "$left" ]; then
    fail "SIG$sig: temporary file left: $left"
    rm -f $left
  elif cmp -s "$crash/items.csv" "$scratch/original.csv"; then
    pass "SIG$sig: exit $rc, no temporary file, the original kept"
  elif cmp -s "$crash/items.csv" "$scratch/converted.csv"; then
    pass "SIG$sig: exit $rc, no temporary file, converted before the signal"
  else
    fail "SIG$sig: the file is neither the original nor the converted one"
  fi
done

# In place (two hard links), where there is no temporary file: the rewrite
# must finish or be undone, never stop half-way.
echo "== termination signals during an in-place rewrite ($(date +%T))"
inplace=$scratch/inplace
mkdir "$inplace"
small_mib=$(( crash_mib < 20 ? crash_mib : 20 ))
head -c $((small_mib * 1048576)) "$scratch/original.csv" >"$scratch/small.csv"
printf '\n' >>"$scratch/small.csv"
cp "$scratch/small.csv" "$inplace/items.csv"
ln "$inplace/items.csv" "$inplace/link.csv"
start=$(now_ms)
"$cli" "$inplace/items.csv" >/dev/null
inplace_ms=$(( $(now_ms) - start ))
cp "$inplace/items.csv" "$scratch/small.converted"
old_head=$(head -c 8 "$scratch/small.csv")
for sig in INT TERM HUP INT TERM HUP; do
  for moment in random writing; do
    cp "$scratch/small.csv" "$inplace/items.csv"  # cp writes through the link
    delay_ms=$(( RANDOM % (inplace_ms + 1) ))
    "$cli" "$inplace/items.csv" >/dev/null 2>&1 &
    pid=$!
    if [ "$moment" = writing ]; then
      # The moment its first new bytes reach the file.
      deadline=$((SECONDS + 60))
      while [ "$SECONDS" -lt "$deadline" ] &&
            [ "$(head -c 8 "$inplace/items.csv")" = "$old_head" ]; do :; done
    else
      sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    fi
    kill -"$sig" "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    what="in place, SIG$sig $([ "$moment" = writing ] && echo "as writing began" || echo "at ${delay_ms} ms of ${inplace_ms}")"
    if cmp -s "$inplace/items.csv" "$scratch/small.csv"; then
      pass "$what: the original kept"
    elif cmp -s "$inplace/items.csv" "$scratch/small.converted"; then
      pass "$what: converted"
    else
      fail "$what: the file is half rewritten"
    fi
  done
done

# --------------------------------------------------------- a real full disk
echo "== full disk ($(date +%T))"
mnt=$scratch/mnt
mkdir "$mnt"
if mount -t tmpfs -o size=8m tmpfs "$mnt" 2>/dev/null; then
  # 5 MiB whose new version is larger: the two don't fit in 8 MiB together.
  # Whole lines only: a line cut short would be refused before the disk fills.
  head -c $((5 * 1048576)) "$scratch/original.csv" | head -n -1 >"$mnt/items.csv"
  printf '\n' >>"$mnt/items.csv"
  cp "$mnt/items.csv" "$scratch/disk.csv"
  rc=0
  err=$(timeout 60 "$cli" "$mnt/items.csv" 2>&1 >/dev/null) || rc=$?
  if [ "$rc" -eq 1 ] && [[ "$err" == *"Nepodařilo se zapsat do souboru ! Na disku není dost místa."* ]] &&
     cmp -s "$mnt/items.csv" "$scratch/disk.csv" && [ -z "$(temps "$mnt")" ]; then
    pass "full disk: WriteFailed, \"Na disku není dost místa.\", original intact, no temporary file"
  else
    fail "full disk: exit $rc, '$err', $(ls -A "$mnt" | tr '\n' ' ')"
  fi
  # In place, the rewrite grows the file past the free space part-way, and
  # the old bytes must come back.
  rm -f "$mnt"/* "$mnt"/.[!.]* 2>/dev/null || true
  head -c $((15 * 524288)) "$scratch/original.csv" | head -n -1 >"$mnt/items.csv"
  printf '\n' >>"$mnt/items.csv"
  ln "$mnt/items.csv" "$mnt/link.csv"
  cp "$mnt/items.csv" "$scratch/disk.csv"
  rc=0
  err=$(timeout 60 "$cli" "$mnt/items.csv" 2>&1 >/dev/null) || rc=$?
  if [ "$rc" -eq 1 ] && [[ "$err" == *"Na disku není dost místa."* ]] &&
     cmp -s "$mnt/items.csv" "$scratch/disk.csv" && [ -z "$(temps "$mnt")" ]; then
    pass "full disk in place: WriteFailed, the old bytes put back"
  else
    fail "full disk in place: exit $rc, '$err', $(stat -c %s "$mnt/items.csv") bytes"
  fi
  umount "$mnt"
else
  echo "SKIP full disk: mounting a tmpfs is not permitted here"
fi
mnt=""

# ------------------------------------------------ two converters at once
echo "== two converters of one file, $race_rounds rounds ($(date +%T))"
race=$scratch/race
mkdir "$race"
head -c $((2 * 1048576)) "$scratch/original.csv" >"$scratch/race.csv"
printf '\n' >>"$scratch/race.csv"
cp "$scratch/race.csv" "$race/items.csv"
# --force: a converter that comes second converts the converted file again,
# rather than refusing it, so that taking turns can be told from losing.
"$cli" --force "$race/items.csv" >/dev/null && cp "$race/items.csv" "$scratch/race.once"
"$cli" --force "$race/items.csv" >/dev/null && cp "$race/items.csv" "$scratch/race.twice"
one_lost=0 in_turn=0
for ((round = 0; round < race_rounds; round++)); do
  cp "$scratch/race.csv" "$race/items.csv"
  "$cli" --force "$race/items.csv" >"$scratch/a.out" 2>"$scratch/a.err" &
  a=$!
  "$cli" --force "$race/items.csv" >"$scratch/b.out" 2>"$scratch/b.err" &
  b=$!
  ra=0 rb=0
  wait "$a" || ra=$?
  wait "$b" || rb=$?
  if [ "$ra" -eq 0 ] && [ "$rb" -eq 0 ]; then
    in_turn=$((in_turn + 1))
    cmp -s "$race/items.csv" "$scratch/race.twice" ||
      fail "race round $round: both succeeded but the file is not converted twice in turn"
  elif [ $((ra + rb)) -eq 1 ]; then
    one_lost=$((one_lost + 1))
    cmp -s "$race/items.csv" "$scratch/race.once" ||
      fail "race round $round: the file is not converted exactly once"
    grep -qE 'Soubor je uzamčen jiným programem\.|Soubor byl mezitím změněn jiným programem\.' \
      "$scratch/a.err" "$scratch/b.err" ||
      fail "race round $round: the loser's message is not clear: $(cat "$scratch/a.err" "$scratch/b.err")"
  else
    fail "race round $round: exits $ra and $rb: $(cat "$scratch/a.err" "$scratch/b.err")"
  fi
  [ -z "$(temps "$race")" ] || fail "race round $round: temporary file left"
done
pass "race: $race_rounds rounds, $one_lost with one converter refused, $in_turn taking turns"

# ------------------------------------------- a file locked by another program
echo "== a file locked for writing by another program ($(date +%T))"
for mode in posix ofd; do
  printf 'A;x;\r\n' >"$race/locked.csv"
  coproc HOLDER { exec "$hold_lock" "$mode" "$race/locked.csv"; }
  read -r line <&"${HOLDER[0]}"
  rc=0
  err=$(timeout 10 "$cli" "$race/locked.csv" 2>&1 >/dev/null) || rc=$?
  kill "$HOLDER_PID"
  wait "$HOLDER_PID" 2>/dev/null || true
  if [ "$line" = locked ] && [ "$rc" -eq 1 ] &&
     [[ "$err" == *"Nepodařilo se načíst zdrojová data ! Soubor je uzamčen jiným programem."* ]] &&
     [ "$(cat "$race/locked.csv")" = $'A;x;\r' ]; then
    pass "locked ($mode lock): ReadFailed, unchanged"
  else
    fail "locked ($mode lock): exit $rc, '$err'"
  fi
done

# --------------------------------------------------------- bad input table
echo "== bad input ($(date +%T))"
bad=$scratch/bad
mkdir "$bad"
chmod 755 "$scratch" "$bad"  # the user nobody works in here too
cd "$bad"

# row NAME SECONDS EXIT TEXT FILE EXPECTED_BYTES_FILE -- ARGS...
#   Runs the converter on ARGS within SECONDS; wants exit status EXIT, TEXT
#   in its output, and FILE (if not "-") byte-equal to EXPECTED_BYTES_FILE
#   afterwards, and nothing else left in the folder.
row() {
  local name=$1 seconds=$2 want_rc=$3 text=$4 file=$5 expected=$6
  shift 7
  local before after rc=0 output started elapsed
  before=$(ls -A "$bad" | sort)
  started=$(now_ms)
  output=$(timeout "$seconds" "$cli" "$@" 2>&1) || rc=$?
  elapsed=$(( $(now_ms) - started ))
  after=$(ls -A "$bad" | sort)
  if [ "$rc" -eq 124 ]; then
    fail "bad input '$name': did not finish within $seconds s"
  elif [ "$rc" -ne "$want_rc" ]; then
    fail "bad input '$name': exit $rc, wanted $want_rc: ${output:0:300}"
  elif [[ "$output" != *"$text"* ]]; then
    fail "bad input '$name': wanted '$text', got: ${output:0:300}"
  elif [ "$file" != - ] && ! cmp -s "$file" "$expected"; then
    fail "bad input '$name': the file does not hold what it should"
  elif [ "$before" != "$after" ]; then
    fail "bad input '$name': the folder changed: $after"
  else
    pass "bad input '$name': exit $rc in ${elapsed} ms, '${text}'"
  fi
}
read_failed="Nepodařilo se načíst zdrojová data !"
converted="Konverze proběhla úspěšně."

row "empty path" 10 1 "$read_failed Soubor neexistuje." - - -- ""
row "missing file" 10 1 "$read_failed Soubor neexistuje." - - -- missing.csv
mkdir folder
row "a folder" 10 1 "$read_failed Není to obyčejný soubor." - - -- folder
mkfifo fifo
row "a FIFO" 10 1 "$read_failed Není to obyčejný soubor." - - -- fifo
row "/dev/zero" 10 1 "$read_failed Není to obyčejný soubor." - - -- /dev/zero
ln -s loop1 loop2
ln -s loop2 loop1
row "a symlink loop" 10 1 "$read_failed Příliš mnoho symbolických odkazů." - - -- loop1
long=$(printf 'x%.0s' {1..300})
row "a name longer than allowed" 10 1 "$read_failed Cesta k souboru je příliš dlouhá." - - -- "$long.csv"
# A file that exists, deeper than a path may reach.
part=$(printf 'd%.0s' {1..250})
(for ((i = 0; i < 17; i++)); do mkdir "$part" && cd "$part"; done; printf 'D;x;\r\n' >items.csv)
long_path=$(printf "$part/%.0s" {1..17})items.csv
printf 'D;x;\r\n' >"$scratch/deep"
row "a path longer than allowed" 10 1 "$read_failed Cesta k souboru je příliš dlouhá." \
  - - -- "$long_path"
(for ((i = 0; i < 17; i++)); do cd "$part"; done; cmp -s items.csv "$scratch/deep") ||
  fail "bad input 'a path longer than allowed': the deep file changed"
rm -rf "$part"

printf 'D;x;\r\n' >"položky žluťoučký kůň.csv"
printf 'data;x;;;n;%s;\r\n' "$today" >"$scratch/expect.d"
row "a non-ASCII name" 10 0 "položky žluťoučký kůň.csv: $converted" \
  "položky žluťoučký kůň.csv" "$scratch/expect.d" -- "položky žluťoučký kůň.csv"
printf 'D;x;\r\n' >"$(printf 'seznam-\350\232.csv')"  # Windows-1250 bytes, not UTF-8
row "a name that is not UTF-8" 10 0 "$converted" \
  "$(printf 'seznam-\350\232.csv')" "$scratch/expect.d" -- "$(printf 'seznam-\350\232.csv')"
printf 'D;x;\r\n' >-x.csv
row "a name like an option, after --" 10 0 "-x.csv: $converted" ./-x.csv "$scratch/expect.d" -- -- -x.csv

: >"$scratch/empty"
head -c 1048576 /dev/zero >nuls.csv
row "only NUL bytes" 10 0 "$converted" nuls.csv "$scratch/empty" -- nuls.csv
head -c 1048576 /dev/zero | tr '\0' '\032' >eof.csv
row "only 0x1A bytes" 10 0 "$converted" eof.csv "$scratch/empty" -- eof.csv

{ printf 'A;'; head -c $((100 * 1048576)) /dev/zero | tr '\0' 'x'; printf ';'; } >long-line.csv
{ printf 'hudba;'; head -c $((100 * 1048576)) /dev/zero | tr '\0' 'x';
  printf ';;;n;%s;\r\n' "$today"; } >"$scratch/expect.long"
row "one line of 100 MiB" 120 0 "$converted" long-line.csv "$scratch/expect.long" -- long-line.csv
rm -f long-line.csv "$scratch/expect.long"

head -c 10000000 /dev/zero | tr '\0' ';' >semicolons.csv
cp semicolons.csv "$scratch/expect.semi"
row "ten million ';'" 60 1 "$read_failed Řádek 1 začíná středníkem." \
  semicolons.csv "$scratch/expect.semi" -- semicolons.csv
{ printf 'A'; head -c 10000000 /dev/zero | tr '\0' ';'; } >a-semicolons.csv
{ printf 'hudba;;;;n;%s;' "$today"; head -c $((10000000 - 4)) /dev/zero | tr '\0' ';';
  printf '\r\n'; } >"$scratch/expect.semi"
row "A and ten million ';'" 60 0 "$converted" a-semicolons.csv "$scratch/expect.semi" -- a-semicolons.csv
rm -f semicolons.csv a-semicolons.csv

printf 'A;x;\r\nD;y;\r\n\r\n;last line;' >last.csv
cp last.csv "$scratch/expect.last"
row "a ';'-line as the very last line" 10 1 "$read_failed Řádek 4 začíná středníkem." \
  last.csv "$scratch/expect.last" -- last.csv

# A memory limit far below the file's size, where the file must be held in
# memory: in place, for a file with two hard links and, as another user, in
# a folder that refuses new files. Through a temporary file, memory stays
# small and the same limit is no obstacle.
gen_items 96 big.csv
cp big.csv "$scratch/big.csv"
ln big.csv big-link.csv
limit_kib=49152
ulimit_row() {
  local name=$1 want_rc=$2 text=$3 expected=$4
  shift 4
  local rc=0 output
  output=$(ulimit -v "$limit_kib"; timeout 120 "$@" 2>&1) || rc=$?
  if [ "$rc" -ne "$want_rc" ] || [[ "$output" != *"$text"* ]]; then
    fail "memory limit, $name: exit $rc: ${output:0:300}"
  elif ! cmp -s big.csv "$expected"; then
    fail "memory limit, $name: the file changed"
  else
    pass "memory limit $((limit_kib / 1024)) MiB, $name: exit $rc, '${text}'"
  fi
}
ulimit_row "96 MiB file in place (two hard links)" 1 "$read_failed Nedostatek paměti." \
  "$scratch/big.csv" "$cli" big.csv
rm big-link.csv
if id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  mkdir refusing
  mv big.csv refusing/big.csv
  chown nobody refusing/big.csv
  chmod 755 refusing
  ln -s refusing/big.csv big.csv
  ulimit_row "96 MiB file in place (folder refuses new files)" 1 \
    "$read_failed Nedostatek paměti." "$scratch/big.csv" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$cli" refusing/big.csv
  [ -z "$(ls -A refusing | grep -v '^big.csv$')" ] || fail "memory limit: something left in the folder"
  rm big.csv
  mv refusing/big.csv big.csv
  rmdir refusing
else
  echo "SKIP memory limit in a folder refusing new files: no user nobody or setpriv"
fi
cp big.csv "$scratch/big.expected"
"$cli" "$scratch/big.expected" >/dev/null
ulimit_row "96 MiB file through a temporary file" 0 "$converted" "$scratch/big.expected" "$cli" big.csv
rm -f big.csv "$scratch/big.csv" "$scratch/big.expected"
cd "$root"

if [ "$failures" -ne 0 ]; then
  echo "reliability: $failures failures" >&2
  exit 1
fi
echo "reliability: all passed"
