#!/usr/bin/env bash
# Builds Qavel and runs every test: unit tests, end-to-end tests in a pseudo-terminal,
# the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and short
# fuzzing runs. Installs what it needs from Debian's packages. Exits non-zero on any failure.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

# Each stage's time, so that the time on a small machine can be watched.
stage_began=$SECONDS
stage_end() {
    echo "   (took $((SECONDS - stage_began)) s)"
    stage_began=$SECONDS
}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
    build-essential cmake g++ pkg-config
    libssl-dev zlib1g-dev openssl
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 python3-pexpect python3-pyte python3-aiosmtpd
    clang libclang-rt-14-dev
    inn2 dovecot-core dovecot-pop3d
    man-db
)

echo "== packages"
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    # INN's post-install step needs a domain when the host name has none.
    if [[ " ${missing[*]} " == *" inn2 "* ]]; then
        "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" || true
        if [ -f /etc/news/inn.conf ] && ! grep -q '^domain:' /etc/news/inn.conf; then
            echo 'domain: localdomain' | "${sudo_cmd[@]}" tee -a /etc/news/inn.conf >/dev/null
        fi
        "${sudo_cmd[@]}" dpkg --configure -a
    fi
    "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

stage_end

werror=ON
echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAVEL_WERROR=$werror -DQAVEL_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
stage_end

echo "== unit tests"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 900 -LE e2e)
stage_end

# An end-to-end test spends nearly all its time waiting for the program (its pauses, its
# time-outs, the screen settling), so three of them share a core.
echo "== end-to-end tests"
(cd build && ctest --output-on-failure -j"$((jobs * 3))" --timeout 900 -L e2e)
stage_end

echo "== sanitizer build"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQAVEL_SANITIZE=ON -DQAVEL_WERROR=$werror \
    -DQAVEL_E2E=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
stage_end

echo "== unit tests under the sanitizers"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j"$jobs" -L unit --timeout 900)
stage_end

echo "== fuzzing"
"$top/fuzz/run.sh" "${QAVEL_FUZZ_SECONDS:-20}"
stage_end

echo "== all tests passed"
