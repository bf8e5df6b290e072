#!/bin/sh
# Builds every fuzz target with clang, libFuzzer and the sanitizers into
# BUILD_DIR, as `make fuzz` does: a target that no longer compiles fails here.
# Usage: build_fuzz_targets.sh SOURCE_DIR BUILD_DIR [JOBS]
set -e
source_dir=$1
build_dir=$2
jobs=${3:-$(nproc)}
# Configured once; later builds configure again by themselves when a
# CMakeLists.txt changes.
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DTALVINE_FUZZ=ON -DTALVINE_TESTS=OFF -DTALVINE_BENCH=OFF >/dev/null
fi
cmake --build "$build_dir" -j "$jobs" --target fuzz_targets
