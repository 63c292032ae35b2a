#!/usr/bin/env bash
# Times vorkelan-convert on generated item files of two shapes, full
# catalogue lines (about 59 bytes) and short ones (about 37 bytes, most with
# empty texts and no further fields, vorkelan-gen-items --short), against
# two floors and against what a user would write instead:
#   - dd in:  a durable byte copy of the file (dd bs=1M conv=fsync);
#   - dd out: a durable byte copy of a file as large as the converted one,
#     which is what a rewrite must write at the least;
#   - dd out, replacing: the same copy written as a new file that then takes
#     the place of the item file, the folder synced, which is what a rewrite
#     through a temporary file must do at the least: on a file system that
#     discards freed blocks, letting go of the old file costs time too;
#   - bench/convert.awk under mawk.
# Each command runs in turn on a fresh copy of its file that has been
# synced to the disk first, for several rounds; the script prints the
# median wall time of each, the ratios and the peak resident memory (GNU
# time -v). Two more rows: the conversion with the command line's progress
# line as a terminal shows it (vorkelan-progress-convert on, the line
# written to /dev/null), and one of a file with two hard links, which takes
# the in-place path: the new contents written to a pending file, then
# copied over the item file.
#
# Before timing, it checks that vorkelan-convert and the awk script agree
# byte for byte on the generated files of both shapes and on a few small
# odd ones.
#
#   bench/run.sh [-b BUILD_DIR] [-r ROUNDS] [-d WORK_DIR] [-s SHAPES] [-p | -i] [SIZE...]
#
# With -i it times only the in-place row and the two floors it is judged
# by, dd out and dd out replacing, and makes the converted file's copy with
# vorkelan-convert rather than awk (at a gigabyte mawk takes minutes).
# SHAPES is "catalogue short" (the default), or one of them. With -p it
# times instead what reporting progress costs: the conversion with the
# command line's progress line and without any progress report
# (vorkelan-progress-convert on|off), in alternate order from round to
# round, and prints the ratio of their medians.
#
# BUILD_DIR (default build/bench) holds vorkelan-convert, vorkelan-gen-items
# and vorkelan-progress-convert. The files, about five times the largest
# SIZE, go to a new folder in WORK_DIR (default /tmp), which is removed
# afterwards. SIZE is bytes or a number with K, M or G (default 100M); with
# several sizes the script also prints how the time grows from the smallest
# to the largest, against how the size grows.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=build/bench
rounds=5
work_parent=/tmp
progress_only=
in_place_only=
shapes=(catalogue short)
while getopts "b:r:d:s:pih" opt; do
  case $opt in
    b) build=$OPTARG ;;
    r) rounds=$OPTARG ;;
    d) work_parent=$OPTARG ;;
    s) read -r -a shapes <<< "$OPTARG" ;;
    p) progress_only=yes ;;
    i) in_place_only=yes ;;
    *) sed -n '2,44p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100M)

convert=$build/cli/vorkelan-convert
gen=$build/bench/vorkelan-gen-items
progress_convert=$build/bench/vorkelan-progress-convert
awk_script=$here/convert.awk
for tool in "$convert" "$gen" "$progress_convert"; do
  [ -x "$tool" ] || { echo "run.sh: $tool is missing; build with -DVORKELAN_BUILD_BENCH=ON" >&2; exit 1; }
done
for shape in "${shapes[@]}"; do
  case $shape in
    catalogue | short) ;;
    *) echo "run.sh: no shape $shape (catalogue, short)" >&2; exit 2 ;;
  esac
done
for tool in mawk dd /usr/bin/time cmp bc; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (apt-get install mawk time)" >&2; exit 1; }
done

work=$(mktemp -d "$(cd "$work_parent" && pwd)/vorkelan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Today's day number (days since 30 December 1899), as vorkelan-convert
# computes it from the local date.
day_number() { echo $(( $(date -u -d "$(date +%F)" +%s) / 86400 + 25569 )); }

run_awk() {  # run_awk IN OUT
  LC_ALL=C mawk -v date="$(day_number)" -f "$awk_script" "$1" > "$2"
}

# ------------------------------------------------------------ agreement

# agree NAME [KEEP]: converts $work/NAME both ways and compares; a file that
# vorkelan-convert refuses must be refused by the awk script too, and left
# unchanged. With KEEP, the converted file stays as $work/KEEP.
agree() {
  local name=$1 in=$work/$1 ours=$work/$1.ours theirs=$work/$1.awk keep=${2:-}
  cp "$in" "$ours"
  local ours_ok=0 theirs_ok=0
  "$convert" "${force[@]}" "$ours" >/dev/null 2>&1 || ours_ok=$?
  run_awk "$in" "$theirs" 2>/dev/null || theirs_ok=$?
  if [ "$ours_ok" -ne 0 ] || [ "$theirs_ok" -ne 0 ]; then
    if [ "$ours_ok" -eq 0 ] || [ "$theirs_ok" -eq 0 ]; then
      echo "run.sh: $name: vorkelan-convert exit $ours_ok, awk exit $theirs_ok" >&2
      exit 1
    fi
    cmp -s "$in" "$ours" || { echo "run.sh: $name: refused but changed" >&2; exit 1; }
    echo "  $name: both refuse it, file unchanged"
  else
    cmp "$ours" "$theirs" >&2 || { echo "run.sh: $name: results differ" >&2; exit 1; }
    echo "  $name: identical results ($(stat -c %s "$ours") bytes)"
  fi
  [ -z "$keep" ] || mv "$theirs" "$work/$keep"
  rm -f "$ours" "$theirs"
}

# The agreement is on the plain rules: the files below hold what
# vorkelan-convert refuses by default (text after the last ';', data after a
# 0x1A), so it is forced, where it knows how.
force=()
"$convert" --help | grep -q -- --force && force=(--force)
echo "== agreement of vorkelan-convert and convert.awk"
"$gen" --seed 7 --lf --tail-text 1M > "$work/lf-only.csv"
agree lf-only.csv
"$gen" --seed 11 --short --mixed --tail-text 1M > "$work/short-mixed.csv"
agree short-mixed.csv
{ "$gen" --seed 8 --tail-text 256K; printf '\r\n  \032\r\nA;after the end;\r\n'; } > "$work/ctrl-z.csv"
agree ctrl-z.csv
printf '\0\t A;x\0y;z;\r\n\r\n \r\nD;lone\rcr;;\r\nno semicolon\r\nV;1;2;3;4;5;6' > "$work/odd.csv"
agree odd.csv
{ "$gen" --seed 9 512K; printf ';late;line;\r\n'; "$gen" --seed 10 4K; } > "$work/semicolon-line.csv"
agree semicolon-line.csv

# ------------------------------------------------------------ timing

# timed NAME STDOUT COMMAND...: runs the command under GNU time with its
# standard output to the file STDOUT; appends the wall seconds to
# $work/NAME.wall and the peak RSS in KiB to $work/NAME.rss.
timed() {
  local name=$1 stdout=$2
  shift 2
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.out" "$@" > "$stdout"
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc >> "$work/$name.wall"
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.out" >> "$work/$name.rss"
}

# fresh FILE [FROM]: a copy of the item file (or of FROM), on the disk
# before the clock starts, so that no command pays for writing back
# another's data.
fresh() {
  cp "${2:-$in}" "$1"
  sync "$1"
}

median() {  # median of the numbers in file $1
  sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "== machine"
echo "  cpu:    $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"
echo "  memory: $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "  system: $(uname -sr), $(. /etc/os-release && echo "$PRETTY_NAME")"
echo "  disk:   $(df -T "$work" | awk 'NR == 2 { print $1 ", " $2 }') ($work)"
echo "  tools:  $(mawk -W version 2>&1 | head -1), $(dd --version | head -1)"
echo "  load:   $(cut -d' ' -f1-3 /proc/loadavg) at the start"

if [ -n "$progress_only" ]; then
  for size in "${sizes[@]}"; do
    in=$work/items-$size.csv
    "$gen" "$size" > "$in"
    bytes=$(stat -c %s "$in")
    echo
    echo "== $size: $bytes bytes, progress on and off, $rounds rounds"
    rm -f "$work"/*.wall "$work"/*.rss "$work"/*.cpu
    for ((round = 1; round <= rounds; round++)); do
      order=(off on)
      [ $((round % 2)) -eq 0 ] && order=(on off)
      for mode in "${order[@]}"; do
        fresh "$work/p.csv"
        timed "$mode" /dev/null "$progress_convert" "$mode" "$work/p.csv"
        # The processor time too: on a shared machine it varies far less
        # than the wall time, and reporting progress costs only that.
        awk -F': ' '/User time|System time/ { t += $2 } END { print t }' "$work/time.out" \
          >> "$work/$mode.cpu"
        rm -f "$work/p.csv"
      done
      echo "  round $round (${order[0]} first): off $(tail -1 "$work/off.wall") s" \
           "($(tail -1 "$work/off.cpu") s cpu), on $(tail -1 "$work/on.wall") s" \
           "($(tail -1 "$work/on.cpu") s cpu), load $(cut -d' ' -f1 /proc/loadavg)"
    done
    t_off=$(median "$work/off.wall")
    t_on=$(median "$work/on.wall")
    c_off=$(median "$work/off.cpu")
    c_on=$(median "$work/on.cpu")
    printf "  median wall: off %.3f s (%.0f MiB/s), on %.3f s (%.0f MiB/s); on/off %.4f\n" \
      "$t_off" "$(echo "$bytes / 1048576 / $t_off" | bc -l)" \
      "$t_on" "$(echo "$bytes / 1048576 / $t_on" | bc -l)" "$(echo "$t_on / $t_off" | bc -l)"
    printf "  median cpu (user + system): off %.3f s, on %.3f s; on/off %.4f\n" \
      "$c_off" "$c_on" "$(echo "$c_on / $c_off" | bc -l)"
    # Each round's pair ran back to back, under much the same load.
    paste "$work/on.wall" "$work/off.wall" | awk '{ print $1 / $2 }' > "$work/ratio.wall"
    paste "$work/on.cpu" "$work/off.cpu" | awk '{ print $1 / $2 }' > "$work/ratio.cpu"
    printf "  median of the rounds' on/off: wall %.4f, cpu %.4f\n" \
      "$(median "$work/ratio.wall")" "$(median "$work/ratio.cpu")"
    rm -f "$in"
  done
  echo "  load:   $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  exit 0
fi

gen_flags() {  # gen_flags SHAPE: vorkelan-gen-items' flags for it
  [ "$1" = short ] && echo --short || true
}

# The two floors and the in-place row, one round each.
time_ddout() {
  fresh "$work/e.csv" "$work/out-size.csv"
  timed ddout /dev/null dd if="$work/e.csv" of="$work/e.out" bs=1M conv=fsync status=none
  rm -f "$work/e.csv" "$work/e.out"
}
time_ddreplace() {
  # The file it replaces is in the cache, as the conversion finds it.
  fresh "$work/f.csv"
  fresh "$work/f.src" "$work/out-size.csv"
  timed ddreplace /dev/null sh -c \
    'dd if="$1" of="$2.new" bs=1M conv=fsync status=none && mv "$2.new" "$2" && sync "$3"' \
    sh "$work/f.src" "$work/f.csv" "$work"
  rm -f "$work/f.src" "$work/f.csv"
}
time_inplace() {
  fresh "$work/d.csv"
  ln "$work/d.csv" "$work/d.link"  # a second name: the in-place path
  timed inplace /dev/null "$convert" "$work/d.csv"
  rm -f "$work/d.csv" "$work/d.link"
}

# The table's rows, for every shape and size, in $work/table.
: > "$work/table"
: > "$work/spreads"
declare -A convert_median bytes_of
for shape in "${shapes[@]}"; do
for size in "${sizes[@]}"; do
  in=$work/items-$shape-$size.csv
  # shellcheck disable=SC2046
  "$gen" $(gen_flags "$shape") "$size" > "$in"
  bytes=$(stat -c %s "$in")
  echo
  echo "== $shape lines, $size: $bytes bytes, $(wc -l < "$in") lines, $rounds rounds"
  # The converted file stays: a file as large as it is for the copy that a
  # rewrite can't beat.
  if [ -n "$in_place_only" ]; then
    cp "$in" "$work/out-size.csv"
    "$convert" "$work/out-size.csv" >/dev/null
  else
    agree "items-$shape-$size.csv" out-size.csv
  fi
  out_bytes=$(stat -c %s "$work/out-size.csv")
  rm -f "$work"/*.wall "$work"/*.rss
  for ((round = 1; round <= rounds; round++)); do
    if [ -n "$in_place_only" ]; then
      time_ddout
      time_ddreplace
      time_inplace
      echo "  round $round: dd out $(tail -1 "$work/ddout.wall") s," \
           "replacing $(tail -1 "$work/ddreplace.wall") s," \
           "in place $(tail -1 "$work/inplace.wall") s, load $(cut -d' ' -f1 /proc/loadavg)"
      continue
    fi
    fresh "$work/a.csv"
    timed convert /dev/null "$convert" "$work/a.csv"
    rm -f "$work/a.csv"

    fresh "$work/p.csv"
    timed progress /dev/null "$progress_convert" on "$work/p.csv"
    rm -f "$work/p.csv"

    fresh "$work/b.csv"
    timed dd /dev/null dd if="$work/b.csv" of="$work/b.out" bs=1M conv=fsync status=none
    rm -f "$work/b.csv" "$work/b.out"

    time_ddout
    time_ddreplace

    fresh "$work/c.csv"
    timed awk "$work/c.out" env LC_ALL=C mawk -v date="$(day_number)" -f "$awk_script" "$work/c.csv"
    rm -f "$work/c.csv" "$work/c.out"

    time_inplace
    echo "  round $round: convert $(tail -1 "$work/convert.wall") s," \
         "with progress $(tail -1 "$work/progress.wall") s, dd in $(tail -1 "$work/dd.wall") s," \
         "dd out $(tail -1 "$work/ddout.wall") s, replacing $(tail -1 "$work/ddreplace.wall") s," \
         "awk $(tail -1 "$work/awk.wall") s," \
         "in place $(tail -1 "$work/inplace.wall") s, load $(cut -d' ' -f1 /proc/loadavg)"
  done

  t_ddout=$(median "$work/ddout.wall")
  t_ddreplace=$(median "$work/ddreplace.wall")
  t_inplace=$(median "$work/inplace.wall")
  bytes_of[$shape-$size]=$bytes
  mib=$(echo "scale=1; $bytes / 1048576" | bc)
  ratio() { printf '%.2f× %s' "$(echo "$1 / $2" | bc -l)" "$3"; }
  row() {  # row NAME SECONDS RSS-FILE RATIOS; the peak is the highest round's
    local rss
    rss=$(sort -n "$3" | tail -1)
    printf "| %s | %s MiB | %s | %.3f | %.0f | %.1f | %s |\n" "$shape" "$mib" "$1" "$2" \
      "$(echo "$bytes / 1048576 / $2" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$4" \
      | tee -a "$work/table"
  }
  spread() {  # spread A B: median, lowest and highest of the rounds' A / B
    paste "$work/$1.wall" "$work/$2.wall" | awk '{ print $1 / $2 }' > "$work/ratio"
    printf '%.2f× (%.2f–%.2f×)' "$(median "$work/ratio")" \
      "$(sort -g "$work/ratio" | head -1)" "$(sort -g "$work/ratio" | tail -1)"
  }
  echo
  echo "  medians, $mib MiB in, $(echo "scale=1; $out_bytes / 1048576" | bc) MiB out:"
  if [ -n "$in_place_only" ]; then
    row "dd out: as large as the result" "$t_ddout" "$work/ddout.rss" "1"
    row "dd out, replacing the item file" "$t_ddreplace" "$work/ddreplace.rss" \
      "$(ratio "$t_ddreplace" "$t_ddout" "dd out")"
    row "vorkelan-convert, in place" "$t_inplace" "$work/inplace.rss" \
      "$(ratio "$t_inplace" "$t_ddout" "dd out"), $(ratio "$t_inplace" "$t_ddreplace" "dd out replacing")"
    printf "  %s, %s MiB, in place per round: %s dd out replacing\n" "$shape" "$mib" \
      "$(spread inplace ddreplace)" | tee -a "$work/spreads"
    rm -f "$in" "$work/out-size.csv"
    continue
  fi
  t_convert=$(median "$work/convert.wall")
  t_progress=$(median "$work/progress.wall")
  t_dd=$(median "$work/dd.wall")
  t_awk=$(median "$work/awk.wall")
  convert_median[$shape-$size]=$t_convert
  row "vorkelan-convert" "$t_convert" "$work/convert.rss" \
    "$(ratio "$t_convert" "$t_ddout" "dd out"), $(ratio "$t_convert" "$t_ddreplace" "dd out replacing"), $(ratio "$t_convert" "$t_dd" "dd in")"
  row "vorkelan-convert, progress line" "$t_progress" "$work/progress.rss" \
    "$(ratio "$t_progress" "$t_ddout" "dd out"), $(ratio "$t_progress" "$t_convert" "without")"
  row "dd in: bs=1M conv=fsync" "$t_dd" "$work/dd.rss" "1"
  row "dd out: as large as the result" "$t_ddout" "$work/ddout.rss" "$(ratio "$t_ddout" "$t_dd" "dd in")"
  row "dd out, replacing the item file" "$t_ddreplace" "$work/ddreplace.rss" \
    "$(ratio "$t_ddreplace" "$t_ddout" "dd out")"
  row "mawk convert.awk" "$t_awk" "$work/awk.rss" "$(ratio "$t_awk" "$t_convert" "vorkelan-convert")"
  row "vorkelan-convert, in place" "$t_inplace" "$work/inplace.rss" \
    "$(ratio "$t_inplace" "$t_ddout" "dd out"), $(ratio "$t_inplace" "$t_ddreplace" "dd out replacing")"
  # The disk of a shared machine can change speed within a run, by more than
  # the commands differ: each round's ratio compares commands run back to
  # back, under much the same conditions.
  printf "  %s, %s MiB, vorkelan-convert per round: %s dd out, %s dd out replacing; in place %s dd out replacing; mawk takes %s as long\n" \
    "$shape" "$mib" "$(spread convert ddout)" "$(spread convert ddreplace)" \
    "$(spread inplace ddreplace)" "$(spread awk convert)" | tee -a "$work/spreads"
  rm -f "$in" "$work/out-size.csv"
done
done

echo
echo "== all medians ($rounds rounds; MiB/s of the file read)"
echo "| shape | file | command | wall s | MiB/s | peak MiB | ratio |"
echo "|---|---:|---|---:|---:|---:|---|"
cat "$work/table"
echo
echo "== the rounds' own ratios: median (lowest–highest)"
cat "$work/spreads"

if [ ${#sizes[@]} -gt 1 ] && [ -z "$in_place_only" ]; then
  first=${sizes[0]}
  last=${sizes[${#sizes[@]} - 1]}
  echo
  for shape in "${shapes[@]}"; do
    printf "== growth, %s lines: vorkelan-convert %s / %s = %.2f for %.2f times the bytes\n" \
      "$shape" "$last" "$first" \
      "$(echo "${convert_median[$shape-$last]} / ${convert_median[$shape-$first]}" | bc -l)" \
      "$(echo "${bytes_of[$shape-$last]} / ${bytes_of[$shape-$first]}" | bc -l)"
  done
fi
echo "  load:   $(cut -d' ' -f1-3 /proc/loadavg) at the end"
