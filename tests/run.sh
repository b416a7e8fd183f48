#!/usr/bin/env bash
# The whole test suite, against the flipwise installed in the current Python
# environment (pip install '.[test]'): the C++ tests through CTest, then pytest.
# Needs cmake and GoogleTest (Debian: libgtest-dev). Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
build=build/tests-$("$python" -c 'import sys; print(sys.implementation.cache_tag)')

# The configuration quiet when it works; its whole output when it does not.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "tests/run.sh: failed: $*" >&2; exit 1; }; }
quiet cmake -S . -B "$build" -DFLIPWISE_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$(command -v "$python")" \
    -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)"
# The build takes minutes the first time: its progress lines show, the rest
# of its output only when it fails.
echo "tests/run.sh: building the C++ tests in $build"
if ! cmake --build "$build" --parallel 2 2>&1 | tee "$log" | { grep --line-buffered -E '^\[ *[0-9]+(%|/[0-9]+)\]' || true; }; then
    cat "$log"; echo "tests/run.sh: failed: cmake --build $build" >&2; exit 1
fi
ctest --test-dir "$build" --output-on-failure
"$python" -m pytest "$@"
