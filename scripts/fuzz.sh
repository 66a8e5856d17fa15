#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang 14) and runs each for SECONDS (default 60),
# one after another, starting from the seeds in fuzz/corpus/. Inputs found along the way stay in
# build/fuzz/corpus/; a crash is written to build/fuzz/artifacts/ and fails the script.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*)
    echo "usage: scripts/fuzz.sh [SECONDS]" >&2
    exit 2
    ;;
esac

# clang 14 and its fuzzing runtimes are among the project's packages.
bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/fuzz/ubsan.supp"
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
failed=()
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  work=build/fuzz/corpus/$target
  mkdir -p "$work" build/fuzz/artifacts
  echo "== $target: ${seconds} s"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" "$work" "$seeds" \
    2>"build/fuzz/$target.log"; then
    failed+=("$target")
    grep -E 'property broken|ERROR|runtime error|SUMMARY' "build/fuzz/$target.log" | head -5 >&2
  fi
  grep -E '^stat::number_of_executed_units|^Done' "build/fuzz/$target.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in build/fuzz/artifacts/, logs in build/fuzz/)" >&2
  exit 1
fi
echo "fuzz: no finding"
