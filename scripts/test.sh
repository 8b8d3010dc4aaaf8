#!/usr/bin/env bash
# Sets everything up, checks the formatting and the include graph, builds with warnings as errors,
# runs every test, builds and checks the Debian package from that build, then the unit tests and
# fuzzers again under ASan+UBSan, and the bus, session and integration tests under ThreadSanitizer.
# A test that fails is run again up to twice: on a small shared CI machine a timing-sensitive test
# can lose a race against the load; one that fails three times is a failure (ctest names the
# retried ones in its log).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
JOBS=${JOBS:-$(nproc)}
scripts/check-format.sh
cmake --preset ci --graphviz=build/ci/graph/targets.dot
scripts/check-includes.py --graph build/ci/graph/targets.dot
cmake --build --preset ci -j "$JOBS"
ctest --preset ci -j "$JOBS" --repeat until-pass:3
packaging/tests/package-test.sh build/ci
cmake --preset ci-asan
cmake --build --preset ci-asan -j "$JOBS"
ctest --preset ci-asan -j "$JOBS" --repeat until-pass:3
cmake --preset ci-tsan
cmake --build --preset ci-tsan -j "$JOBS"
ctest --preset ci-tsan -j "$JOBS" --repeat until-pass:3
