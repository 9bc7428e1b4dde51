#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
set -euo pipefail
seconds=${1:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build-fuzz"
mkdir -p "$out"
shopt -s nullglob
targets=("$top"/fuzz/fuzz_*.cpp)
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets"
    exit 0
fi
for src in "${targets[@]}"; do
    name=$(basename "$src" .cpp)
    extra=()
    [ -f "$top/fuzz/$name.sources" ] && mapfile -t extra < <(sed "s|^|$top/|" "$top/fuzz/$name.sources")
    clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$top/src" "$src" "${extra[@]}" -o "$out/$name"
done
pids=()
for src in "${targets[@]}"; do
    name=$(basename "$src" .cpp)
    mkdir -p "$out/corpus-$name"
    seeds=()
    [ -d "$top/fuzz/seeds/$name" ] && seeds=("$top/fuzz/seeds/$name")
    "$out/$name" -max_total_time="$seconds" -max_len=4096 "$out/corpus-$name" "${seeds[@]}" \
        >"$out/$name.log" 2>&1 &
    pids+=($!)
done
status=0
i=0
for src in "${targets[@]}"; do
    name=$(basename "$src" .cpp)
    if ! wait "${pids[$i]}"; then
        echo "fuzz target $name failed:"; tail -40 "$out/$name.log"; status=1
    else
        echo "fuzz target $name: $(grep -E '^Done' "$out/$name.log" | tail -1)"
    fi
    i=$((i+1))
done
exit $status
