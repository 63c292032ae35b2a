# Shared by the scripts: installing Debian packages the first time they are needed.

# vorkelan_install PACKAGE... : installs those not yet installed (root or sudo).
vorkelan_install() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "== installing: ${missing[*]}"
  # A package named with a foreign architecture (libgtest-dev:i386) needs
  # that architecture added, and the lists fetched again.
  local arch
  for pkg in "${missing[@]}"; do
    [[ "$pkg" == *:* ]] || continue
    arch=${pkg##*:}
    [ "$arch" != "$(dpkg --print-architecture)" ] || continue
    dpkg --print-foreign-architectures | grep -qx "$arch" && continue
    echo "== adding the architecture $arch"
    "${sudo[@]}" dpkg --add-architecture "$arch"
    unset VORKELAN_APT_UPDATED
  done
  if [ -z "${VORKELAN_APT_UPDATED:-}" ]; then
    "${sudo[@]}" apt-get update -qq
    export VORKELAN_APT_UPDATED=1
  fi
  local unsafe=()
  # In CI a run cut short by a crash is simply run again: dpkg need not sync
  # every file it unpacks there.
  [ "${CI:-}" != true ] || unsafe=(-o Dpkg::Options::=--force-unsafe-io)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${unsafe[@]}" "${missing[@]}"
}

# What every build needs: the toolchain, GoogleTest and Qt 6 for the window.
VORKELAN_BASE_PACKAGES=(
  g++ cmake ninja-build pkg-config googletest libgtest-dev
  qt6-base-dev qt6-translations-l10n libgl-dev xvfb xauth xdotool x11-utils
  acl attr util-linux shared-mime-info groff-base man-db
)
# What the further stages need on top, each list named for its stage. The
# full run fetches them all while its first builds compile.
VORKELAN_WINDOWS_PACKAGES=(   # 20-windows, tests/win32/stage.sh
  # The POSIX thread model only (cmake/toolchains/mingw-common.cmake): the
  # plain names bring the Win32 one as well, twice the size.
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
  fonts-wine  # "MS Sans Serif" and the other faces Wine's dialogs draw
)
VORKELAN_QT5_PACKAGES=(qtbase5-dev qttranslations5-l10n)     # 30-qt5
VORKELAN_CLANG_PACKAGES=(clang-14 libclang-rt-14-dev)        # 45-tsan, 50-fuzz
VORKELAN_VALGRIND_PACKAGES=(valgrind)                        # 60-valgrind
VORKELAN_BENCH_PACKAGES=(libbenchmark-dev mawk time bc)      # 70-bench-smoke
VORKELAN_PACKAGING_PACKAGES=(dpkg-dev lintian gzip nsis unzip)  # 80-packages
# 35-i386: the 32-bit compiler and GoogleTest for i386, and qemu for a CPU
# that runs no 32-bit code itself.
VORKELAN_I386_PACKAGES=(g++-multilib libgtest-dev:i386 qemu-user-static)
VORKELAN_STAGE_PACKAGES=(
  "${VORKELAN_WINDOWS_PACKAGES[@]}" "${VORKELAN_QT5_PACKAGES[@]}"
  "${VORKELAN_CLANG_PACKAGES[@]}" "${VORKELAN_VALGRIND_PACKAGES[@]}"
  "${VORKELAN_BENCH_PACKAGES[@]}" "${VORKELAN_PACKAGING_PACKAGES[@]}"
  "${VORKELAN_I386_PACKAGES[@]}"
)

# The run's count: every stage adds what it checked to the file named by
# VORKELAN_TALLY (set by scripts/test.sh), one "PASSED FAILED" line each.
vorkelan_tally() {
  [ -z "${VORKELAN_TALLY:-}" ] || echo "$1 $2" >>"$VORKELAN_TALLY"
}

# vorkelan_ctest ARGS... : ctest with ARGS, every case it ran counted.
vorkelan_ctest() {
  local log rc=0 summary
  log=$(mktemp)
  ctest --no-tests=error "$@" 2>&1 | tee "$log" || rc=$?
  # "97% tests passed, 3 tests failed out of 104"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [[ "$summary" =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    vorkelan_tally $((BASH_REMATCH[2] - BASH_REMATCH[1])) "${BASH_REMATCH[1]}"
  fi
  return "$rc"
}

# vorkelan_check NAME COMMAND... : one scenario outside ctest, counted.
vorkelan_check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
    vorkelan_tally 1 0
  else
    echo "FAIL $name" >&2
    vorkelan_tally 0 1
    return 1
  fi
}

# Checks that each keep one core busy, run side by side, one per core:
# vorkelan_check_started NAME COMMAND... starts one (waiting for a free
# core), vorkelan_checks_done waits for all and reports each as
# vorkelan_check does, in the order started; it fails if any failed.
_vorkelan_started=()
_vorkelan_started_dir=
vorkelan_check_started() {
  local name=$1 i
  shift
  [ -n "$_vorkelan_started_dir" ] || _vorkelan_started_dir=$(mktemp -d)
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do sleep 0.2; done
  i=${#_vorkelan_started[@]}
  _vorkelan_started+=("$name")
  (
    rc=0
    "$@" >"$_vorkelan_started_dir/$i.log" 2>&1 </dev/null || rc=$?
    echo "$rc" >"$_vorkelan_started_dir/$i.rc"
  ) &
}
vorkelan_checks_done() {
  local i status=0
  wait
  for i in "${!_vorkelan_started[@]}"; do
    cat "$_vorkelan_started_dir/$i.log"
    vorkelan_check "${_vorkelan_started[$i]}" test "$(cat "$_vorkelan_started_dir/$i.rc")" -eq 0 ||
      status=1
  done
  rm -rf "$_vorkelan_started_dir"
  _vorkelan_started=() _vorkelan_started_dir=
  return "$status"
}
