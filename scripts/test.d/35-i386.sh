#!/usr/bin/env bash
# 32-bit: the core, the command-line companion and their tests built for
# i386 Linux (the ILP32 model of 32-bit Windows: 32-bit size_t, long and
# pointers), and the core, CLI, reliability and large-file suites run
# through ctest.
# Where the CPU runs 32-bit code, they run on it; where it doesn't
# ("Exec format error"), or with VORKELAN_I386_EMULATE=1, under
# qemu-i386, which the stage registers with binfmt_misc for its own time
# when no interpreter for i386 is registered (root only), and removes again.
# The 32-bit Windows stage (25-windows32) runs before it: under such an
# entry, Wine's 32-bit programs would go to qemu too, where they don't start.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The whole stage, installation included, is bounded.
if [ -z "${VORKELAN_I386_STAGE:-}" ]; then
  VORKELAN_I386_STAGE=1 exec timeout 900 bash "$0" "$@"
fi

. scripts/lib.sh
vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_I386_PACKAGES[@]}"

build=build/i386
echo "== i386: configure, build"
cmake --preset i386 >/dev/null
cmake --build --preset i386 --target core_tests large_file_tests cli_tests reliability_tests vorkelan-convert
probe=("$build/cli/vorkelan-convert" --version)

binfmt=/proc/sys/fs/binfmt_misc
entry=vorkelan-qemu-i386
mounted_here=0 registered_here=0
clean_up() {
  if [ "$registered_here" -eq 1 ]; then
    echo -1 >"$binfmt/$entry" || echo "== could not remove $binfmt/$entry" >&2
  fi
  if [ "$mounted_here" -eq 1 ]; then
    umount "$binfmt" || echo "== could not unmount $binfmt" >&2
  fi
}
trap clean_up EXIT
cannot() { echo "== i386: $*" >&2; exit 1; }

mount_binfmt() {
  [ -e "$binfmt/register" ] && return 0
  [ "$(id -u)" -eq 0 ] || cannot "binfmt_misc is not mounted, and only root may mount it"
  mount -t binfmt_misc binfmt_misc "$binfmt" ||
    cannot "binfmt_misc could not be mounted on $binfmt (a container without the right?)"
  mounted_here=1
}

# qemu's own way of telling i386 programs (qemu-binfmt-conf.sh): ELF,
# 32-bit, little-endian, an executable or a shared object, machine 3. F:
# the interpreter is opened now, so it serves in every mount namespace.
register_qemu() {
  local qemu
  qemu=$(command -v qemu-i386-static) || cannot "qemu-i386-static is missing (qemu-user-static)"
  [ "$(id -u)" -eq 0 ] || cannot "no interpreter for i386 is registered, and only root may register one"
  printf '%s' ":$entry:M::\\x7f\\x45\\x4c\\x46\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$qemu:F" \
    >"$binfmt/register" || cannot "registering $qemu with binfmt_misc failed"
  registered_here=1
  echo "== i386: $qemu registered with binfmt_misc as $entry, for this stage"
}

if [ "${VORKELAN_I386_EMULATE:-0}" = 1 ] || ! "${probe[@]}" >/dev/null 2>&1; then
  mount_binfmt
  handler=$(vorkelan_i386_handler)
  if [ -z "$handler" ]; then
    register_qemu
  else
    echo "== i386: the registered interpreter $handler runs i386 programs"
  fi
  "${probe[@]}" >/dev/null || cannot "$build/cli/vorkelan-convert does not start even under qemu"
  echo "== i386: under emulation: $(grep '^interpreter' "$binfmt/${handler:-$entry}")"
else
  handler=$(vorkelan_i386_handler)
  if [ -n "$handler" ]; then
    echo "== i386: under emulation, by the interpreter registered as $handler"
  else
    echo "== i386: this CPU runs 32-bit programs itself; no emulation"
  fi
fi

echo "== i386: the core's, the CLI's, the reliability and the large-file tests"
vorkelan_ctest --preset i386 -L '^(core|cli|reliability|large)$' -j2
