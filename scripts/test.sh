#!/usr/bin/env bash
# Sets everything up, builds with warnings as errors, runs every test, builds and checks the
# Debian package from that build, then the unit tests and fuzzers again under ASan+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
JOBS=${JOBS:-$(nproc)}
cmake --preset ci
cmake --build --preset ci -j "$JOBS"
ctest --preset ci -j "$JOBS"
packaging/tests/package-test.sh build/ci
cmake --preset ci-asan
cmake --build --preset ci-asan -j "$JOBS"
ctest --preset ci-asan -j "$JOBS"
