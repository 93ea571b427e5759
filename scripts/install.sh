#!/usr/bin/env bash
# Builds the extension with scikit-build-core and installs it into the project's virtual environment.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/venv.sh
python -m pip install --no-build-isolation .
