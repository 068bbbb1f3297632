#!/usr/bin/env bash
# Builds the libFuzzer targets and fuzzes each of them for SECONDS, all in
# parallel (JOBS processes per target). New inputs go to a working corpus
# under the build directory; the committed seeds in fuzz/corpus stay as they
# are. A finding stops its target, leaves crash-* files in the build
# directory and makes the script fail.
#
#   fuzz/run.sh 60          # the bounded pass of the test command
#   fuzz/run.sh 3600 4      # a longer run: an hour, four processes per target
#
# BUILD_DIR (default /tmp/tarnix-fuzz) holds the build and the findings.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS [JOBS]}
jobs=${2:-1}
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-/tmp/tarnix-fuzz}
targets=(info load delete save)

if [ ! -f "$build/CMakeCache.txt" ]; then
  CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_EXE_LINKER_FLAGS=-m32 > "$build.configure.log"
fi
cmake --build "$build" -j"$(nproc)" > "$build.build.log" || { cat "$build.build.log"; exit 1; }

pids=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work" "$build/findings/$t"
  rm -f "$build/findings/$t"/fuzz-*.log  # an earlier run's workers must not count in this one
  (
    cd "$build/findings/$t"
    # -rss_limit_mb: the module must not need much; 2048 suits a 32-bit process.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz_$t" "$work" "$here/corpus/$t" \
        -dict="$here/tarnix.dict" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -max_total_time="$seconds" -print_final_stats=1 \
        $( [ "$jobs" -gt 1 ] && echo "-jobs=$jobs -workers=$jobs" ) \
        > "$build/$t.log" 2>&1
  ) &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    # With several jobs each worker logs its own figures; else the one log has them.
    logs=("$build/$t.log")
    [ "$jobs" -gt 1 ] && logs=("$build/findings/$t"/fuzz-*.log)
    runs=$({ grep -ho 'stat::number_of_executed_units: *[0-9]*' "${logs[@]}" 2>/dev/null || true; } \
           | awk '{s += $2} END {print s + 0}')
    echo "fuzz $t: clean, $runs executions in ${seconds}s"
  else
    echo "fuzz $t: FINDING (see $build/$t.log and $build/findings/$t)"
    # With several jobs the finding is in a worker's own log.
    tail -n 40 "$build/$t.log" "$build/findings/$t"/fuzz-*.log 2>/dev/null || true
    status=1
  fi
done
exit $status
