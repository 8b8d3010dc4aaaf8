#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it with the root
# .clang-format; lists the files.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
bad=()
for f in "${files[@]}"; do
  if ! "$CLANG_FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'check-format: not formatted: %s\n' "${bad[@]}" >&2
  echo "check-format: run $CLANG_FORMAT -i on them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
