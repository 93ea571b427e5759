#!/usr/bin/env bash
# Installs the system packages the build needs, and the Python tools at the
# versions pinned in requirements-dev.txt into the project's virtual environment (.venv).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    g++ make python3-dev python3-pip python3-venv libeigen3-dev libtbb-dev libgtest-dev
source scripts/venv.sh
python -m pip install -r requirements-dev.txt
