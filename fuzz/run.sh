#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them all at once for a bounded time each;
# fails on any crash or sanitizer report.
set -euo pipefail
seconds=${1:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build-fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S "$top" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAVEL_FUZZ=ON \
    -DQAVEL_TESTS=OFF >/dev/null
cmake --build "$out" -j"$jobs" >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }

shopt -s nullglob
names=()
for src in "$top"/fuzz/fuzz_*.cpp; do names+=("$(basename "$src" .cpp)"); done
[ ${#names[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }

pids=()
for name in "${names[@]}"; do
    mkdir -p "$out/corpus-$name" "$out/artifacts-$name"
    seeds=()
    [ -d "$top/fuzz/seeds/$name" ] && seeds=("$top/fuzz/seeds/$name")
    (cd "$out/artifacts-$name" && exec "$out/fuzz/$name" -max_total_time="$seconds" -max_len=8192 \
        -timeout=10 -rss_limit_mb=2048 "$out/corpus-$name" "${seeds[@]}") \
        >"$out/$name.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!names[@]}"; do
    name=${names[$i]}
    if wait "${pids[$i]}"; then
        echo "fuzz target $name: $(grep -E '^Done' "$out/$name.log" | tail -1)"
    else
        echo "fuzz target $name FAILED:"; tail -40 "$out/$name.log"; status=1
    fi
done
exit $status
