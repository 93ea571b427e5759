#!/usr/bin/env bash
# Set-up, build and install, then a short analysis of a NACA 2412.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/install.sh
source scripts/venv.sh
python examples/demo.py
