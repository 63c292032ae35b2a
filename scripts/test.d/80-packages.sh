#!/usr/bin/env bash
# Packages: the .deb built with Debian's build flags, checked by lintian,
# installed with apt-get, its vorkelan-convert run on a fixture, removed
# without a trace; the Windows zips and installers for 64 and 32 bit, built
# and looked into. Each Windows stage runs its own build's installer under
# Wine (tests/wine/installer.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

# The whole stage, installation included, is bounded.
if [ -z "${VORKELAN_PACKAGES_STAGE:-}" ]; then
  VORKELAN_PACKAGES_STAGE=1 exec timeout 1500 bash "$0" "$@"
fi

. scripts/lib.sh
vorkelan_install "${VORKELAN_BASE_PACKAGES[@]}" "${VORKELAN_PACKAGING_PACKAGES[@]}" \
  "${VORKELAN_WINDOWS_PACKAGES[@]}"

fail() { echo "FAILED: $*" >&2; exit 1; }
# One scenario done; a failure ends the stage, which then counts as failed.
passed() { echo "$1"; vorkelan_tally 1 0; }

. tests/lib/package_fixture.sh

# ---------------------------------------------------------------- Debian
build=build/package
echo "== deb: configure with Debian's build flags, build"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
CXXFLAGS="$cflags" LDFLAGS="$ldflags" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null

echo "== install after building only the programs, as the README's build line does"
cmake --build "$build" --target vorkelan vorkelan-convert
prefix=$(mktemp -d)
cmake --install "$build" --prefix "$prefix" >/dev/null ||
  fail "cmake --install after building only the programs"
for path in bin/vorkelan bin/vorkelan-convert share/man/man1/vorkelan-convert.1.gz \
    share/man/cs/man1/vorkelan.1.gz share/doc/vorkelan/changelog.gz; do
  [ -s "$prefix/$path" ] || fail "$path is not installed"
done
gzip -t "$prefix/share/man/man1/vorkelan-convert.1.gz" || fail "the installed page is no gzip file"
rm -rf "$prefix"
passed "install: after building only the programs, with the manual pages"

cmake --build "$build"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/vorkelan_${version}_$(dpkg --print-architecture).deb"
rm -f "$build"/vorkelan_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "no $deb; built: $(ls "$build"/*.deb 2>/dev/null)"

echo "== deb: contents"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/bin/vorkelan /usr/bin/vorkelan-convert \
    /usr/share/applications/vorkelan.desktop \
    /usr/share/icons/hicolor/scalable/apps/vorkelan.svg \
    /usr/share/man/man1/vorkelan.1.gz /usr/share/man/man1/vorkelan-convert.1.gz \
    /usr/share/man/cs/man1/vorkelan.1.gz /usr/share/man/cs/man1/vorkelan-convert.1.gz \
    /usr/share/doc/vorkelan/copyright /usr/share/doc/vorkelan/changelog.gz; do
  grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' ||
  fail "the dependencies don't come from the libraries: $(dpkg-deb --field "$deb" Depends)"

echo "== deb: lintian"
lint_status=0
lint=$(lintian --pedantic --display-info --fail-on error "$deb" 2>&1) || lint_status=$?
grep -v '^running with root privileges' <<<"$lint" || true
[ "$lint_status" -eq 0 ] || fail "lintian found errors"

echo "== deb: install, convert with the installed program, remove"
if dpkg-query -W -f='${Status}' vorkelan 2>/dev/null | grep -q "ok installed"; then
  fail "vorkelan is installed already; remove it first (apt-get purge vorkelan)"
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o "DPkg::Lock::Timeout=$VORKELAN_DPKG_LOCK_WAIT" \
    -y -qq "$@"
}
remove_package() { apt_get purge vorkelan >/dev/null 2>&1 || true; }
trap remove_package EXIT
apt_get install --no-install-recommends "./$deb" >/dev/null
[ "$(command -v vorkelan-convert)" = /usr/bin/vorkelan-convert ] ||
  fail "vorkelan-convert is not /usr/bin/vorkelan-convert but '$(command -v vorkelan-convert)'"
fixture=$(mktemp -d)
make_fixture "$fixture/položky.csv"
(cd "$fixture" && /usr/bin/vorkelan-convert --date 2026-03-01 položky.csv >out.txt)
cmp "$fixture/položky.csv" <(expected_bytes) || fail "the installed program converted wrongly"
[ "$(cat "$fixture/out.txt")" = "položky.csv: Konverze proběhla úspěšně." ] ||
  fail "unexpected output: $(cat "$fixture/out.txt")"
/usr/bin/vorkelan-convert --version | grep -qx "vorkelan-convert $version"
# The other modes of the installed program, once each.
make_fixture "$fixture/old.csv"
/usr/bin/vorkelan-convert -q -d 2026-03-01 -o "$fixture/new.csv" "$fixture/old.csv"
cmp "$fixture/new.csv" <(expected_bytes) || fail "-o converted wrongly"
/usr/bin/vorkelan-convert -d 2026-03-01 - <"$fixture/old.csv" | cmp - <(expected_bytes) ||
  fail "the filter converted wrongly"
[ "$(/usr/bin/vorkelan-convert --check "$fixture/old.csv")" = "$fixture/old.csv: v pořádku, 3 řádky." ] ||
  fail "--check: $(/usr/bin/vorkelan-convert --check "$fixture/old.csv" 2>&1)"
rm -rf "$fixture"
apt_get purge vorkelan >/dev/null
trap - EXIT
dpkg-query -W -f='${Status}' vorkelan 2>/dev/null | grep -q "installed" &&
  fail "vorkelan is still installed"
while read -r path; do
  case "$path" in
    */vorkelan* | */vorkelan/*) [ ! -e "$path" ] || fail "$path is left after removal" ;;
  esac
done <<<"$contents"
[ ! -e /usr/share/doc/vorkelan ] || fail "/usr/share/doc/vorkelan is left"
passed "deb: built, lintian clean of errors, installed, converted, removed"

# ---------------------------------------------------------------- Windows
echo "== windows: zips and installers, 64 and 32 bit"
for bits in 64 32; do
  cmake --preset "mingw$bits" >/dev/null
  cmake --build "build/mingw$bits" --target portable_zip installer
done
expected_format() { [ "$1" = 64 ] && echo pei-x86-64 || echo pei-i386; }
for bits in 64 32; do
  zip="build/mingw$bits/vorkelan-$version-win$bits.zip"
  setup="build/mingw$bits/vorkelan-$version-win$bits-setup.exe"
  listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
  window=""
  [ -e "build/mingw$bits/ui/win32/vorkelan.exe" ] && window="vorkelan-$version-win$bits/vorkelan.exe "
  want=$(printf '%s\n' "vorkelan-$version-win$bits/" "vorkelan-$version-win$bits/CTIMNE.txt" \
    "vorkelan-$version-win$bits/vorkelan-convert.exe" ${window:+"${window% }"} | sort | tr '\n' ' ')
  [ "$listing" = "$want" ] || fail "$zip holds: $listing; expected: $want"
  unpacked=$(mktemp -d)
  unzip -q "$zip" -d "$unpacked"
  for exe in "$unpacked"/*/*.exe; do
    x86_64-w64-mingw32-objdump -f "$exe" | grep -q "file format $(expected_format "$bits")" ||
      fail "$exe is not a $bits-bit program"
  done
  # The read-me: UTF-8 with its byte-order mark, CR LF, Czech.
  readme="$unpacked/vorkelan-$version-win$bits/CTIMNE.txt"
  [ "$(head -c3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "CTIMNE.txt has no BOM"
  [ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "CTIMNE.txt not CR LF"
  grep -q "Konverze proběhla úspěšně." "$readme" || fail "CTIMNE.txt is not the Czech read-me"
  rm -rf "$unpacked"
  x86_64-w64-mingw32-objdump -f "$setup" | grep -q "file format $(expected_format "$bits")" ||
    fail "$setup is not a $bits-bit program"
  grep -qa NullsoftInst "$setup" || fail "$setup is not an NSIS installer"
  passed "win$bits: $(basename "$zip") ($listing), $(basename "$setup")"
done

echo "== packages stage passed"
