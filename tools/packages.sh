# Sourced by ./run and ./test: installs, as root on Debian, the packages named in
# $QUORVANE_PACKAGES that are missing, so a second run is quick.
quorvane_missing_packages() {
  local pkg missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  echo "${missing[@]}"
}

quorvane_install_packages() {
  local missing
  missing=$(quorvane_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "quorvane: missing packages: $missing (run as root, or install them with apt-get)" >&2
    return 1
  fi
  echo "quorvane: installing $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
}

# What building Quorvane needs. Qt Charts' CMake files ask for Qt OpenGL's, which
# qt6-base-dev only recommends.
QUORVANE_BUILD_PACKAGES=(cmake libxkbcommon-dev ninja-build g++ pkg-config libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libre-dev librem-dev
  libspeexdsp-dev libpulse-dev libcpp-httplib-dev libpq-dev libssl-dev)
