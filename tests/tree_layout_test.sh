#!/usr/bin/env bash
# Test code stays under tests/: no file outside it includes one of tests/, and
# no build file outside it compiles one. Shared test helpers live in the test
# kit (testing/). Usage: tree_layout_test.sh <source root>
set -euo pipefail
cd "$1"

# Every tracked file, so that build trees and other untracked files are left out.
files=$(git ls-files 2>/dev/null || find . -type f -not -path './build*' -not -path './.git/*' | sed 's|^\./||')

status=0
while IFS= read -r file; do
  case "$file" in
    tests/*) continue ;;
    *.h|*.hpp|*.cpp|*.cc|*.c)
      if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\./)*tests/' "$file"; then
        echo "$file: includes a file of tests/" >&2
        status=1
      fi ;;
    CMakeLists.txt|*/CMakeLists.txt|*.cmake)
      if grep -nE '(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}?/tests/[^ )]*\.(cpp|cc|c|h)' "$file"; then
        echo "$file: compiles a file of tests/" >&2
        status=1
      fi ;;
  esac
done <<< "$files"
exit $status
