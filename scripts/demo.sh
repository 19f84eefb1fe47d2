#!/usr/bin/env bash
# Builds the example check program (with the library alone: no test tools
# needed) and runs it; exits with its exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset example >/dev/null
cmake --build --preset example --target check_example >/dev/null
exec ./build/example/examples/check_example
