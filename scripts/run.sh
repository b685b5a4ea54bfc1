#!/usr/bin/env bash
# Installs what is missing, builds the application and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_TEST_HOOKS=OFF -DLUMIVANE_BUILD_TESTS=OFF
cmake --build build/app --target lumivane
exec build/app/lumivane "$@"
