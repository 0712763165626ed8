# Shared by the set-up scripts: installing what is missing and building.
# shellcheck shell=bash

VENNART_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages of scripts/debian-packages that are not installed yet.
vennart_install_packages() {
    local wanted missing=()
    wanted=$(grep -v '^\s*#' "$VENNART_ROOT/scripts/debian-packages" | tr -s ' \n' '\n' | sed '/^$/d')
    local pkg
    for pkg in $wanted; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (once) and builds the tree in build/ (or $1) with any extra CMake arguments after it.
# VENNART_BUILD_JOBS caps the parallel compile jobs (default: ninja's own choice).
vennart_build() {
    local dir=${1:-$VENNART_ROOT/build}
    shift || true
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$VENNART_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    fi
    ninja -C "$dir" ${VENNART_BUILD_JOBS:+-j "$VENNART_BUILD_JOBS"} ${VENNART_BUILD_TARGETS:-}
}
