#!/usr/bin/env bash
# Builds the extension with scikit-build-core and installs it into the current Python.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m pip install --no-build-isolation .
