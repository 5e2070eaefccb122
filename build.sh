#!/usr/bin/env bash
# Builds everything (the 32-bit product and the native build) and runs the
# main job. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh
scripts/build.sh
scripts/demo.sh
