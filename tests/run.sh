#!/usr/bin/env bash
# The whole test suite, against the flipwise installed in the current Python
# environment (pip install '.[test]'): the C++ tests through CTest, then pytest.
# Needs cmake and GoogleTest (Debian: libgtest-dev). Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
build=build/tests-$("$python" -c 'import sys; print(sys.implementation.cache_tag)')

cmake -S . -B "$build" -DFLIPWISE_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$(command -v "$python")" \
    -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$build" --parallel 2 >/dev/null
ctest --test-dir "$build" --output-on-failure
"$python" -m pytest "$@"
