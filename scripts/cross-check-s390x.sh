#!/usr/bin/env bash
# Builds the JSON component and its tests for s390x (64-bit big-endian) and runs
# them under qemu-user. Exits 77 (skipped) when the cross compiler or qemu is not
# installed (Debian: g++-s390x-linux-gnu, qemu-user).
# Usage: scripts/cross-check-s390x.sh [WORK_DIR]
set -euo pipefail

cxx=s390x-linux-gnu-g++
qemu=qemu-s390x
for tool in "$cxx" "$qemu"; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
gtest=/usr/src/googletest/googletest
if [[ ! -f $gtest/src/gtest-all.cc || ! -d /usr/include/nlohmann ]]; then
  echo "skipped: GoogleTest sources or nlohmann-json headers are missing"
  exit 77
fi

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work/include" "$work/obj"
# The header-only JSON library from the host, without the host's other headers.
ln -sfn /usr/include/nlohmann "$work/include/nlohmann"

flags=(-std=c++23 -O1 -Wall -Wextra -Werror -I"$root/json/include" -I"$work/include")
# Compiles run in the background, as many at once as there are cores.
max_jobs=$(nproc)
running=0
# An object is kept while nothing it may include is newer: for the framework its source,
# for the rest anything of the JSON component.
up_to_date() {  # source object
  [[ -f $2 && ! $1 -nt $2 ]] || return 1
  [[ $1 == "$gtest"/* || -z $(find "$root/json" -newer "$2" -print -quit) ]]
}
compile() {  # source object [flags...]
  local src=$1 obj=$2
  shift 2
  if up_to_date "$src" "$obj"; then return 0; fi
  if ((running >= max_jobs)); then
    wait -n || exit 1
    running=$((running - 1))
  fi
  "$cxx" "${flags[@]}" "$@" -c "$src" -o "$obj" &
  running=$((running + 1))
}
compiled() {  # waits for every compile; fails if one did
  while ((running > 0)); do
    wait -n || exit 1
    running=$((running - 1))
  done
}

gtest_flags=(-isystem "$gtest/include" -I"$gtest")
# The test framework is not under test: it is compiled without optimisation.
compile "$gtest/src/gtest-all.cc" "$work/obj/gtest-all.o" "${gtest_flags[@]}" -Wno-error -O0
compile "$gtest/src/gtest_main.cc" "$work/obj/gtest_main.o" "${gtest_flags[@]}" -O0
library=()
for src in "$root"/json/src/*.cpp; do
  obj=$work/obj/json_$(basename "${src%.cpp}").o
  compile "$src" "$obj"
  library+=("$obj")
done
# As in the build tree: object_test on its own, as it replaces operator new; the rest in
# one unit of one program.
suite=$work/json_tests.cpp
for src in "$root"/json/tests/*_test.cpp; do
  [[ $src == */object_test.cpp ]] || echo "#include \"$src\""
done >"$suite.new"
cmp -s "$suite.new" "$suite" && rm "$suite.new" || mv "$suite.new" "$suite"
compile "$suite" "$work/obj/json_tests.o" -isystem "$gtest/include"
compile "$root/json/tests/object_test.cpp" "$work/obj/object_test.o" -isystem "$gtest/include"
compiled

failed=0
check() {  # name objects...
  local name=$1
  shift
  # Static, so that qemu needs no s390x root; the linker's notes on that go to a file.
  "$cxx" -static -pthread "$@" "${library[@]}" "$work/obj/gtest-all.o" "$work/obj/gtest_main.o" \
    -o "$work/$name" 2>"$work/$name.link.log" || { cat "$work/$name.link.log"; exit 1; }
  if "$qemu" "$work/$name" --gtest_brief=1; then
    echo "s390x $name: passed"
  else
    echo "s390x $name: FAILED"
    failed=1
  fi
}
check json_tests "$work/obj/json_tests.o"
check object_test "$work/obj/object_test.o"
exit $failed
