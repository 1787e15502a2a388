# Shared by scripts/fuzz and scripts/sanitize: the clang builds with a sanitizer, one folder each
# under the main build folder, and the CTest summary reader. Source it; it sets nothing else.

# sanitized_build address|thread: configures that build once and prints its folder. The address
# build also holds the fuzz targets, so the framework is compiled once for both.
sanitized_build() {
  local kind=$1 here juce dir fuzz=OFF
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  dir=${VERDIGO_BUILD_DIR:-$here/build}/clang-$kind
  [ "$kind" = address ] && fuzz=ON
  juce=$("$here/scripts/setup" | tail -n 1) || return 1
  if [ ! -f "$dir/build.ninja" ] || ! grep -qs "VERDIGO_JUCE_DIR:PATH=$juce\$" "$dir/CMakeCache.txt"; then
    # Line tables are all a report needs; -O1 keeps the reports' stacks whole.
    cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
      -DVERDIGO_JUCE_DIR="$juce" -DVERDIGO_SANITIZE="$kind" -DVERDIGO_FUZZ=$fuzz >"$dir.configure.log" 2>&1 ||
      { tail -n 30 "$dir.configure.log" >&2; rm -f "$dir/build.ninja"; return 1; }
  fi
  echo "$dir"
}

# The sanitizers stop at the first fault and fail the run; leak checking stays on. Nothing is
# suppressed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# ctest_counts LOG: "passed failed" from CTest's summary line, or nothing when none ran.
ctest_counts() {
  local summary total bad
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  [ -n "$summary" ] || return 1
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  echo "$((total - bad)) $bad"
}
