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
  if [ -z "${VORKELAN_APT_UPDATED:-}" ]; then
    "${sudo[@]}" apt-get update -qq
    export VORKELAN_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What every build needs: the toolchain, GoogleTest and Qt 6 for the window.
VORKELAN_BASE_PACKAGES=(
  g++ cmake ninja-build pkg-config googletest libgtest-dev
  qt6-base-dev qt6-translations-l10n libgl-dev xvfb xauth xdotool x11-utils
  acl attr util-linux shared-mime-info groff-base man-db
)
