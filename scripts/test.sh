#!/usr/bin/env bash
# Installs what is missing, builds everything with the test hooks and runs every test: the C++ tests (unit and
# end-to-end over --serve) and the front end's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVANE_TEST_HOOKS=ON -DLUMIVANE_WERROR=$werror
cmake --build build/test -j "$jobs"
(cd ui && npm test)
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300
