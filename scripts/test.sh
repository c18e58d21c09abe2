#!/usr/bin/env bash
# Builds and runs every test five ways: plain, with ThreadSanitizer, with AddressSanitizer plus
# UndefinedBehaviorSanitizer, cross-built for Windows with the tests run under Wine, and built for
# the web with the unit tests run under Node and the page tried in headless Chromium and Firefox.
# Installs what is missing first.
# Usage: scripts/test.sh [plain|thread|address|windows|web ...]   (default: all five)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(plain thread address windows web)
velmora_install_missing "${velmora_run_packages[@]}" "${velmora_test_packages[@]}"
for kind in "${kinds[@]}"; do
  [ "$kind" != windows ] || velmora_install_missing "${velmora_windows_packages[@]}"
  [ "$kind" != web ] ||
    velmora_install_missing "${velmora_web_packages[@]}" "${velmora_web_test_packages[@]}"
done

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1 strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp print_suppressions=0"

failed=()
skipped=()

# Runs CTest in build directory $1 (build $2) with options $3...; a selection without a test
# fails, and the tests it skipped are kept for the summary.
run_tests() {
  local dir=$1 kind=$2 status=0
  shift 2
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j2 "$@") | tee "$dir/ctest.log" ||
    status=$?
  local name
  while read -r name; do
    skipped+=("$kind: $name")
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$dir/ctest.log")
  return "$status"
}

for kind in "${kinds[@]}"; do
  if [ "$kind" = web ]; then
    # Its own script builds the site (and installs the Emscripten toolchain); then the unit
    # tests for Node, in the same build directory.
    echo "=== web build ==="
    scripts/build-web.sh
    # Debian's emcc needs Debian's own JavaScript modules (see build-web.sh).
    NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} cmake --build build/web -j"$(nproc)"
    # One label at a time, so that a label which selects nothing fails.
    passed=true
    for label in unit web; do
      run_tests build/web "$kind" -L "^$label\$" || passed=false
    done
    $passed || failed+=("$kind")
    continue
  fi
  options=()
  case "$kind" in
    plain) sanitize="" ;;
    thread) sanitize="thread" ;;
    address) sanitize="address,undefined" ;;
    windows)
      sanitize=""
      options=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
      ;;
    *) echo "unknown build: $kind" >&2; exit 2 ;;
  esac
  dir="build/test-$kind"
  echo "=== $kind build ==="
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE="$sanitize" \
    -DVELMORA_BENCHMARKS=$([ "$kind" = plain ] || [ "$kind" = windows ] && echo ON || echo OFF) \
    "${options[@]}" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  if ! run_tests "$dir" "$kind"; then
    failed+=("$kind")
  fi
done

if [ ${#skipped[@]} -gt 0 ]; then
  echo "Skipped tests:"
  printf '  %s\n' "${skipped[@]}"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED builds: ${failed[*]}" >&2
  exit 1
fi
echo "All test builds passed: ${kinds[*]}"
