#!/usr/bin/env bash
# Runs the fuzz programs of build/fuzz, or of FUZZ_BUILD when it is set (see
# `make fuzz` and `make fuzz-smoke`).
#   fuzz/run.sh SECONDS [TARGET...]
# Each target first runs every kept input once (fuzz/corpus/<target> and
# fuzz/regressions/<target>), then fuzzes for SECONDS (0: kept inputs only),
# growing a working corpus under <build>/corpus/<target>. A crash input is
# written to <build>/artifacts/<target>/; the run goes on with the other
# targets and exits 1 at the end.
set -uo pipefail
cd "$(dirname "$0")/.."

usage="usage: fuzz/run.sh SECONDS [TARGET...]"
seconds=${1:?$usage}
shift
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "fuzz: SECONDS must be a whole number: $usage" >&2
  exit 2
fi
build=${FUZZ_BUILD:-build/fuzz}
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Stack traces with function names and lines, where a symbolizer is installed.
for s in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$s" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v "$s")}
    break
  fi
done

# libFuzzer catches Ctrl-C and exits with a status of its own, which would
# read as a finding and move on to the next target: stop the whole run instead.
trap 'echo "fuzz: interrupted" >&2; exit 130' INT TERM

failed=()
mkdir -p "$build/logs"
for t in "${targets[@]}"; do
  bin=$build/fuzz_$t
  if [ ! -x "$bin" ]; then
    echo "fuzz: $bin is missing: build it with make fuzz-build" >&2
    exit 2
  fi
  log=$build/logs/$t.log
  kept=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && while IFS= read -r f; do kept+=("$f"); done < <(find "$d" -type f | sort)
  done
  if [ ${#kept[@]} -gt 0 ] && ! "$bin" "${kept[@]}" >"$log.replay" 2>&1; then
    echo "fuzz: $t FAILED on a kept input (see $log.replay)"
    tail -n 30 "$log.replay"
    failed+=("$t")
    continue
  fi
  if [ "$seconds" -eq 0 ]; then
    echo "fuzz: $t ${#kept[@]} kept inputs passed"
    continue
  fi

  work=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$work" "$artifacts"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds+=("fuzz/corpus/$t")
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict+=("-dict=fuzz/dict/$t.dict")
  if "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${dict[@]}" "$work" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    corpus=$(find "$work" -type f | wc -l)
    echo "fuzz: $t ${#kept[@]} kept inputs passed, $runs runs in ${seconds}s, corpus $corpus, no crash"
  else
    echo "fuzz: $t FAILED (log $log, input in $artifacts/)"
    grep -E 'ERROR|check failed|runtime error|SUMMARY' "$log" | head -n 10
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then echo "fuzz: failing targets: ${failed[*]}"; fi
echo "fuzz: $(( ${#targets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
