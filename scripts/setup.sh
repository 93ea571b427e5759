#!/usr/bin/env bash
# Installs the system packages and Python tools the build and the tests need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    g++ make python3-dev python3-pip python3-venv libeigen3-dev libtbb-dev libgtest-dev
python3 -m pip install --upgrade "scikit-build-core>=0.10" "cmake>=3.24" ninja numpy pytest hypothesis
