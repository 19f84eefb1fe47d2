#!/usr/bin/env bash
# Builds the example check program and runs it; exits with its exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target check_example >/dev/null
exec ./build/dev/examples/check_example
