# Shared by the scripts: installing Debian packages the first time they are needed.

# How long apt-get and dpkg wait for another's hold on the package
# database (an installation already under way) before giving up, in seconds.
VORKELAN_DPKG_LOCK_WAIT=${VORKELAN_DPKG_LOCK_WAIT:-1200}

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
    # dpkg itself doesn't wait for a held database: it says so and fails.
    local waited=0 out
    until out=$("${sudo[@]}" dpkg --add-architecture "$arch" 2>&1); do
      if ! grep -qi lock <<<"$out" || [ "$waited" -ge "$VORKELAN_DPKG_LOCK_WAIT" ]; then
        echo "$out" >&2
        return 1
      fi
      echo "== the package database is held by another installation; waiting"
      sleep 10
      waited=$((waited + 10))
    done
    unset VORKELAN_APT_UPDATED
  done
  local wait=(-o "DPkg::Lock::Timeout=$VORKELAN_DPKG_LOCK_WAIT")
  if [ -z "${VORKELAN_APT_UPDATED:-}" ]; then
    "${sudo[@]}" apt-get "${wait[@]}" update -qq
    export VORKELAN_APT_UPDATED=1
  fi
  local unsafe=()
  # In CI a run cut short by a crash is simply run again: dpkg need not sync
  # every file it unpacks there.
  [ "${CI:-}" != true ] || unsafe=(-o Dpkg::Options::=--force-unsafe-io)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait[@]}" install -y -qq \
    --no-install-recommends "${unsafe[@]}" "${missing[@]}"
}

# What every build needs: the toolchain, GoogleTest and Qt 6 for the window.
VORKELAN_BASE_PACKAGES=(
  g++ cmake ninja-build pkg-config googletest libgtest-dev
  qt6-base-dev qt6-translations-l10n libgl-dev xvfb xauth xdotool x11-utils
  acl attr util-linux shared-mime-info groff-base man-db
)
# What the further stages need on top, each list named for its stage. The
# full run fetches them all while its first builds compile.
VORKELAN_WINDOWS_PACKAGES=(   # 20-windows, 25-windows32 (tests/wine/stage.sh)
  # The POSIX thread model only (cmake/toolchains/mingw-common.cmake): the
  # plain names bring the Win32 one as well, twice the size.
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
  fonts-wine  # "MS Sans Serif" and the other faces Wine's dialogs draw
  x11-apps    # xwd: what the Win32 window draws, for tests/win32_window/real_window.sh
  nsis unzip  # the installer, run under Wine (tests/wine/installer.sh)
)
# 25-windows32: Wine for 32-bit programs, its loader and its own prefixes.
VORKELAN_WINDOWS32_PACKAGES=(wine32:i386 wine)
VORKELAN_QT5_PACKAGES=(qtbase5-dev qttranslations5-l10n)     # 30-qt5
VORKELAN_CLANG_PACKAGES=(clang-14 libclang-rt-14-dev)        # 45-tsan, 50-fuzz
VORKELAN_VALGRIND_PACKAGES=(valgrind)                        # 60-valgrind
VORKELAN_BENCH_PACKAGES=(libbenchmark-dev mawk time bc)      # 70-bench-smoke
VORKELAN_PACKAGING_PACKAGES=(dpkg-dev lintian gzip nsis unzip)  # 80-packages
# 35-i386: the 32-bit compiler and GoogleTest for i386, and qemu for a CPU
# that runs no 32-bit code itself.
VORKELAN_I386_PACKAGES=(g++-multilib libgtest-dev:i386 qemu-user-static)
VORKELAN_STAGE_PACKAGES=(
  "${VORKELAN_WINDOWS_PACKAGES[@]}" "${VORKELAN_WINDOWS32_PACKAGES[@]}" "${VORKELAN_QT5_PACKAGES[@]}"
  "${VORKELAN_CLANG_PACKAGES[@]}" "${VORKELAN_VALGRIND_PACKAGES[@]}"
  "${VORKELAN_BENCH_PACKAGES[@]}" "${VORKELAN_PACKAGING_PACKAGES[@]}"
  "${VORKELAN_I386_PACKAGES[@]}"
)

# vorkelan_i386_handler: the name of the enabled binfmt_misc entry that
# hands 32-bit x86 ELF programs to an interpreter (qemu-i386), if there is
# one; nothing where there is none. Its magic is ELF, 32-bit, and machine 3
# at byte 18. While one is in force, every i386 program runs through it,
# even on a CPU that runs them itself.
vorkelan_i386_handler() {
  local binfmt=/proc/sys/fs/binfmt_misc file
  [ -e "$binfmt/status" ] || return 0
  for file in "$binfmt"/*; do
    case "$(basename "$file")" in register | status) continue ;; esac
    grep -qx enabled "$file" 2>/dev/null || continue
    grep -q '^offset 0$' "$file" || continue
    grep -Eq '^magic 7f454c4601.{26}0300' "$file" && { basename "$file"; return 0; }
  done
}

# The run's count: every stage adds what it checked to the file named by
# VORKELAN_TALLY (set by scripts/test.sh), one "PASSED FAILED SKIPPED" line
# each, and each case it skipped, or failed for skipping, to the file
# beside it, VORKELAN_TALLY.skips, one "skipped|failed<TAB>NAME<TAB>REASON"
# line each, NAME prefixed with the stage's name (VORKELAN_STAGE).
vorkelan_tally() {
  [ -z "${VORKELAN_TALLY:-}" ] || echo "$1 $2 ${3:-0}" >>"$VORKELAN_TALLY"
}
_vorkelan_tally_skip() {  # KIND NAME REASON
  [ -z "${VORKELAN_TALLY:-}" ] ||
    printf '%s\t%s%s\t%s\n' "$1" "${VORKELAN_STAGE:+$VORKELAN_STAGE: }" "$2" "$3" \
      >>"$VORKELAN_TALLY.skips"
}

# Skips. A case that can't run here says why and is counted apart. A skip
# that no machine can avoid (a check AddressSanitizer or an emulator can't
# run) gives a reason beginning "by design: " and stays a skip everywhere.
# Any other skip wants something the machine lacks (root, a mount, the X
# tools, Wine): CI provides all of them, so under CI=true it is a failure.
#
# vorkelan_skip_verdict REASON: "skipped" or "failed", what a skip with
# REASON counts as here.
vorkelan_skip_verdict() {
  if [ "${CI:-}" = true ] && [[ "$1" != "by design: "* ]]; then
    echo failed
  else
    echo skipped
  fi
}

# vorkelan_skipped NAME REASON : one scenario outside ctest that could not
# run, counted as vorkelan_skip_verdict says; fails where that is "failed".
vorkelan_skipped() {
  local verdict
  verdict=$(vorkelan_skip_verdict "$2")
  _vorkelan_tally_skip "$verdict" "$1" "$2"
  if [ "$verdict" = failed ]; then
    echo "FAIL $1 (skipped, but CI provides what it needs: $2)" >&2
    vorkelan_tally 0 1 0
    return 1
  fi
  echo "skip $1: $2"
  vorkelan_tally 0 0 1
}

# _vorkelan_junit FILE: each case of ctest's JUnit report FILE as a line
# "VERDICT<TAB>NAME<TAB>REASON", VERDICT one of passed, failed, skipped
# (ctest skipped it: SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION) and
# passed-in-part (it passed, but said it skipped a part of itself). The
# reason of a skip is what the test said: the line after GoogleTest's
# "file:line: Skipped", or the rest of a line "SKIP: reason" (the stress
# scenarios, the window scripts) or "SKIP   : Test::case() reason" (QTest).
_vorkelan_junit() {
  awk '
    function attr(line, key,   m) {
      if (match(line, " " key "=\"[^\"]*\"")) {
        m = substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
        return unescape(m)
      }
      return ""
    }
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    function finish(   verdict) {
      if (name == "") return
      if (status == "run") verdict = part != "" ? "passed-in-part" : "passed"
      else if (status == "notrun" && skipped ~ /^SKIP_/) verdict = "skipped"
      else if (status == "disabled") verdict = "skipped"
      else verdict = "failed"
      reason = part != "" ? part : reason
      if (verdict == "skipped" && reason == "")
        reason = status == "disabled" ? "by design: DISABLED in its CMake" : "no reason given (" skipped ")"
      if (verdict != "skipped" && verdict != "passed-in-part") reason = ""
      printf "%s\t%s\t%s\n", verdict, name, reason
      name = ""
    }
    # One reason from a line of output; the first one found stands.
    function scan(line) {
      line = unescape(line)
      sub(/\r$/, "", line)
      if (after_skipped) {
        after_skipped = 0
        if (reason == "" && line != "") reason = line
      }
      if (line ~ /: Skipped$/) after_skipped = 1
      if (line ~ /^SKIP: /) {
        if (status == "run") { if (part == "") part = substr(line, 7) }
        else if (reason == "") reason = substr(line, 7)
      }
      if (line ~ /^SKIP   : /) {
        if (status == "run") { if (part == "") part = substr(line, 10) }
        else if (reason == "") reason = substr(line, 10)
      }
    }
    /^[ \t]*<testcase / {
      finish()
      name = attr($0, "name"); status = attr($0, "status")
      skipped = ""; reason = ""; part = ""; in_out = 0; after_skipped = 0
      next
    }
    /^[ \t]*<skipped / { skipped = attr($0, "message"); next }
    /^[ \t]*<\/testcase>/ { finish(); next }
    /<system-out>/ {
      in_out = 1
      sub(/.*<system-out>/, "")
    }
    in_out {
      if (index($0, "</system-out>")) { sub(/<\/system-out>.*/, ""); in_out = 0 }
      scan($0)
    }
    END { finish() }
  ' "$1"
}

# vorkelan_ctest ARGS... : ctest with ARGS, every case it ran counted, each
# case it skipped listed with its reason. Fails where ctest failed, or where
# a skip counts as a failure (vorkelan_skip_verdict).
vorkelan_ctest() {
  local junit rc=0 verdict name reason counted passed=0 failed=0 skipped=0
  junit=$(mktemp)
  # Passed and skipped tests' output whole, not ctest's first kilobyte: a
  # reason can come late.
  ctest --no-tests=error --output-junit "$junit" --test-output-size-passed 1048576 "$@" || rc=$?
  while IFS=$'\t' read -r verdict name reason; do
    case $verdict in
      passed) passed=$((passed + 1)) ;;
      failed) failed=$((failed + 1)) ;;
      skipped | passed-in-part)
        counted=$(vorkelan_skip_verdict "$reason")
        if [ "$counted" = failed ]; then
          failed=$((failed + 1))
          echo "FAIL $name: skipped$([ "$verdict" = skipped ] || echo " in part"), but CI provides what it needs: $reason" >&2
        elif [ "$verdict" = skipped ]; then
          skipped=$((skipped + 1))
        else
          passed=$((passed + 1))
        fi
        _vorkelan_tally_skip "$counted" "$name$([ "$verdict" = skipped ] || echo " (in part)")" "$reason"
        ;;
    esac
  done < <(_vorkelan_junit "$junit")
  rm -f "$junit"
  vorkelan_tally "$passed" "$failed" "$skipped"
  echo "== counted: $passed passed, $failed failed, $skipped skipped"
  [ "$rc" -eq 0 ] || return "$rc"
  [ "$failed" -eq 0 ]
}

# vorkelan_check NAME COMMAND... : one scenario outside ctest, counted.
vorkelan_check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
    vorkelan_tally 1 0 0
  else
    echo "FAIL $name" >&2
    vorkelan_tally 0 1 0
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
