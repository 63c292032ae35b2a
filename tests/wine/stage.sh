#!/usr/bin/env bash
# A Windows stage of the full run, for the build of one width: everything
# of it cross-built, then run under Wine, in prefixes of its own:
#   - the core's, the Windows file layer's, the CLI's and the controller's
#     tests through ctest, each test program once for all its cases;
#   - the Win32 window's tests on a virtual X server (tests/wine/window.sh);
#   - its installer, run silently, its program run, and uninstalled
#     (tests/wine/installer.sh).
# Usage: tests/wine/stage.sh 64|32
#   64  build/mingw64 under wine64                (scripts/test.d/20-windows.sh)
#   32  build/mingw32 under 32-bit Wine, in 32-bit prefixes
#                                                 (scripts/test.d/25-windows32.sh)
# 32-bit Wine runs only on a CPU that runs 32-bit code itself: it doesn't
# start under qemu-i386. Where the CPU doesn't, the 32-bit stage builds and
# inspects its programs, says why nothing more can run, and counts each
# part it could not run as skipped, by design. Any binfmt_misc entry that
# would hand 32-bit programs to an emulator (35-i386's qemu-i386, say) is
# switched off while the stage runs (root only), and on again after.
set -euo pipefail
cd "$(dirname "$0")/../.."
bits=${1:-}

# The whole stage, installation included, is bounded.
if [ -z "${VORKELAN_WINDOWS_STAGE:-}" ]; then
  VORKELAN_WINDOWS_STAGE=1 exec timeout 1500 bash "$0" "$@"
fi

. scripts/lib.sh
packages=("${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_WINDOWS_PACKAGES[@]}")
case $bits in
  64) preset=mingw64 arch=win64 format=pei-x86-64 wine_package=wine64 loader=wine64 ;;
  32) preset=mingw32 arch=win32 format=pei-i386 wine_package=wine32 loader=wine
      packages+=("${VORKELAN_WINDOWS32_PACKAGES[@]}") ;;
  *) sed -n '9,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
vorkelan_install "${packages[@]}"
build=build/$preset

echo "== $preset: configure, build"
cmake --preset "$preset" >/dev/null
cmake --build "$build"
status=0
for exe in cli/vorkelan-convert.exe ui/win32/vorkelan.exe; do
  vorkelan_check "$preset: $exe is a $bits-bit Windows program" \
    bash -c "x86_64-w64-mingw32-objdump -f $build/$exe | grep -q 'file format $format'" || status=1
done

binfmt=/proc/sys/fs/binfmt_misc
switched_off=
restore_binfmt() {
  [ -z "$switched_off" ] || echo 1 >"$binfmt/$switched_off" ||
    echo "== could not switch $binfmt/$switched_off on again" >&2
  switched_off=
}

# Sets `reason` to why this machine can't run 32-bit Windows programs;
# leaves it empty where it can.
reason=
look_at_32_bit() {
  local handler probe
  handler=$(vorkelan_i386_handler)
  if [ -n "$handler" ]; then
    # Wine's own 32-bit programs would go through the emulator too.
    if [ "$(id -u)" -ne 0 ] || ! echo 0 >"$binfmt/$handler"; then
      reason="$binfmt/$handler hands 32-bit programs to $(sed -n 's/^interpreter //p' \
        "$binfmt/$handler"), under which Wine doesn't start, and only root may switch it off"
      return 0
    fi
    switched_off=$handler
    echo "== $preset: $binfmt/$handler switched off for this stage, so that 32-bit programs run on the CPU"
  fi
  # A 32-bit program that needs nothing but the CPU and the kernel: it
  # only ends, through the 32-bit system call.
  probe=$(mktemp -d)
  printf '%s\n' 'void _start(void) {' \
    '  __asm__ volatile("movl $1, %eax\n\txorl %ebx, %ebx\n\tint $0x80");' '}' >"$probe/probe.c"
  if ! gcc -m32 -nostdlib -static -O1 -o "$probe/probe" "$probe/probe.c" >"$probe/log" 2>&1; then
    reason="a 32-bit program could not be built to see whether this CPU runs one: $(head -1 "$probe/log")"
  elif ! "$probe/probe" 2>"$probe/log"; then
    if grep -q 'Exec format error' "$probe/log"; then
      reason="by design: this CPU runs no 32-bit code (Exec format error), and 32-bit Wine doesn't start under qemu-i386"
    else
      reason="a 32-bit program that only ends failed: $(head -1 "$probe/log")"
    fi
  fi
  rm -rf "$probe"
}

if [ "$bits" = 32 ]; then
  trap restore_binfmt EXIT
  look_at_32_bit
  if [ -n "$reason" ]; then
    echo "== $preset: nothing of it runs here: $reason"
    # Each part as the stage would have run it: the test programs, the
    # window driven from outside and the installer. Each once: a build tree
    # kept from before a suite's folder was renamed still holds its old list.
    parts=$(cd "$build" && find . -path '*/gtest-once/*.cmake' -printf '%f\n' | sed 's/\.cmake$//' | sort -u)
    for part in $parts win32_real_window installer; do
      vorkelan_skipped "$preset: $part" "$reason" || status=1
    done
    exit "$status"
  fi
  echo "== $preset: this CPU runs 32-bit programs itself"
fi

# Debian's Wine keeps its loaders and servers off the PATH.
# The first of each name that is a program: wine32 lists its folder
# /usr/lib/wine before the loader of that name in it.
first_program() {
  local name
  while read -r name; do
    if [ -f "$name" ] && [ -x "$name" ]; then echo "$name"; return; fi
  done
}
wine=$(dpkg -L "$wine_package" | grep "/$loader\$" | first_program)
wineserver=$(dpkg -L "$wine_package" | grep '/wineserver[0-9]*$' | first_program)

# A fresh prefix in the build tree, its server started here and kept
# running until the stage ends, when it is stopped. Its helper processes
# start before ctest, so that none of them inherits (and holds open) the
# output pipe of a test.
export WINEDEBUG=-all WINEARCH=$arch WINEPREFIX="$PWD/$build/wineprefix"
stop_server() {
  [ -d "$WINEPREFIX" ] || return 0
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
}
stop_server  # a server left by an earlier run would serve the removed prefix
rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
trap 'stop_server; restore_binfmt' EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot --init </dev/null >"$build/wineboot.log" 2>&1

echo "== $preset: tests under Wine"
# All but the Win32 window's, which want a display and a prefix of their own.
vorkelan_ctest --test-dir "$build" -LE '^windows_gui$' --output-on-failure -j2 || status=$?

# --- The Win32 window: its own prefixes with a display (tests/wine/window.sh). ---
bash tests/wine/window.sh "$build" || status=$?

echo "== $preset: the installer under Wine"
vorkelan_check "win$bits: installed silently, converted, uninstalled; nothing left" \
  bash tests/wine/installer.sh "$build" "$wine" "$wineserver" "$arch" || status=1
exit "$status"
