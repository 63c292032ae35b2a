#!/usr/bin/env bash
# Two converters started on one file at once, RACE_ROUNDS (30) times:
# either they take turns (the file converted twice) or one is refused with a
# clear message (converted once); never a mix, never a temporary file left.
. "$(dirname "$0")/lib.sh"
race_rounds=${RACE_ROUNDS:-30}
race=$scratch/race
mkdir "$race"
gen_items 2 "$scratch/race.csv"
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
      fail "round $round: both succeeded but the file is not converted twice in turn"
  elif [ $((ra + rb)) -eq 1 ]; then
    one_lost=$((one_lost + 1))
    cmp -s "$race/items.csv" "$scratch/race.once" ||
      fail "round $round: the file is not converted exactly once"
    grep -qE 'Soubor je uzamčen jiným programem\.|Soubor byl mezitím změněn jiným programem\.' \
      "$scratch/a.err" "$scratch/b.err" ||
      fail "round $round: the loser's message is not clear: $(cat "$scratch/a.err" "$scratch/b.err")"
  else
    fail "round $round: exits $ra and $rb: $(cat "$scratch/a.err" "$scratch/b.err")"
  fi
  [ -z "$(temps "$race")" ] || fail "round $round: temporary file left"
done
pass "$race_rounds rounds, $one_lost with one converter refused, $in_turn taking turns"
finish
