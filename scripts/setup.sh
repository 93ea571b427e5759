#!/usr/bin/env bash
# Installs the system packages the build needs, and the Python tools at the
# versions pinned in requirements-dev.txt into the project's virtual environment (.venv).
# The package lists are fetched (apt-get update) only when a package is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(g++ make python3-dev python3-pip python3-venv libeigen3-dev libtbb-dev libgtest-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
source scripts/venv.sh
python -m pip install -r requirements-dev.txt
