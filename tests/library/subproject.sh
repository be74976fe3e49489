#!/bin/sh
# The checkout added to another project with add_subdirectory: only the library and
# what it stands on are built, and ZelkGif::gif links.
# Usage: subproject.sh SOURCE-DIR CORPUS-DIR
set -eu
source=$1 corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/app"
cat >"$work/app/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(App LANGUAGES C CXX)
add_subdirectory("$source" zelk)
add_executable(app "$source/examples/decode_from_memory.cpp")
target_link_libraries(app PRIVATE ZelkGif::gif)
CMAKE
cmake -S "$work/app" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
cmake --build "$work/build" --target app >>"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
if ninja -C "$work/build" -t targets all | grep -q -E '^(zgif|zelk-animator|[a-z_]*_tests|bench_[a-z_]*):'; then
  echo "subproject: builds more than the library" >&2
  exit 1
fi
"$work/build/app" "$corpus/wuffs/animated-red-blue.gif" | head -n 1 | grep -q '^screen '
echo "subproject: add_subdirectory builds and links the library"
