#!/usr/bin/env bash
# Installs what is missing, builds everything with the test hooks and runs every test: the C++ tests (unit and
# end-to-end over --serve, under AddressSanitizer and UndefinedBehaviorSanitizer) and the front end's tests. The
# bench programs print figures of an optimised build and are left out here (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)
started=$SECONDS
# Line tables only (-g1): the sanitizers' reports still name file and line, and the build does not pay for full
# debug information it never reads.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DLUMIVANE_TEST_HOOKS=ON \
  -DLUMIVANE_WERROR=$werror -DLUMIVANE_SANITIZE=ON -DLUMIVANE_BUILD_BENCH=OFF
cmake --build build/test -j "$jobs"
built=$SECONDS
status=0
# The front end's unit tests are ctest's ui_unit, run beside the C++ tests.
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300 || status=$?
finished=$SECONDS
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
echo "build $(minutes $((built - started))), tests $(minutes $((finished - built))), total $(minutes $((finished - started)))"
exit $status
