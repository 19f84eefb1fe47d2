#!/usr/bin/env bash
# Checks that every C and C++ source is laid out as .clang-format says;
# with --fix, lays them out so. test.sh runs the check.
set -u
cd "$(dirname "$0")/.."
if [[ ${1-} == --fix ]]; then
    git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i
else
    git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
fi
