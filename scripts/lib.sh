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

# Node.js 20.19 or later builds the front end. Debian 12's own nodejs is 18, so it comes from another
# apt source (the machines here carry NodeSource's nodejs, which includes npm; Debian's separate npm
# package conflicts with it). Installed from the configured sources when they offer a recent enough one.
vennart_ensure_node() {
    local wanted=20.19
    node_ok() {
        command -v node >/dev/null && command -v npm >/dev/null || return 1
        local have
        have=$(node --version | sed 's/^v//')
        [ "$(printf '%s\n%s\n' "$wanted" "$have" | sort -V | head -n1)" = "$wanted" ]
    }
    node_ok && return 0
    local candidate sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    candidate=$(apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: *//p')
    if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] &&
        [ "$(printf '%s\n%s\n' "$wanted" "$candidate" | sort -V | head -n1)" = "$wanted" ]; then
        echo "Installing: nodejs $candidate"
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 nodejs >/dev/null
        node_ok && return 0
    fi
    echo "The front end needs Node.js $wanted or later with npm (found: $(node --version 2>/dev/null || echo none))." >&2
    echo "Debian 12 ships only Node.js 18: add NodeSource's apt source for Node.js 20 and run this again." >&2
    return 1
}

# Configures (once) and builds the tree in build/ (or $1) with any extra CMake arguments after it.
# VENNART_BUILD_JOBS caps the parallel compile jobs (default: ninja's own choice).
vennart_build() {
    local dir=${1:-$VENNART_ROOT/build}
    shift || true
    vennart_ensure_node
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$VENNART_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    fi
    ninja -C "$dir" ${VENNART_BUILD_JOBS:+-j "$VENNART_BUILD_JOBS"} ${VENNART_BUILD_TARGETS:-}
}
