#!/usr/bin/env bash
# Builds what the main job runs and runs it: the launcher with the demo
# payload (built as its dependency) and orvane-zip, which the demo uses on
# the user's dictheo.zip. The tests and benchmarks are left to ./test.sh.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh native
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target orvane-launcher orvane-zip
scripts/demo.sh build
