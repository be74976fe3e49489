#!/bin/sh
# The library as another project meets it: installed from the build folder into a
# temporary prefix (the library, its headers, the CMake package and the pkg-config
# file, nothing else), the examples built against it as a project of their own
# with find_package and run on corpus files, and one example built through
# pkg-config. Usage: examples.sh BUILD-DIR SOURCE-DIR CORPUS-DIR
set -eu
build=$1 source=$2 corpus=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "examples: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
extra=$(cd "$work/prefix" && find . ! -type d | sed 's|^\./||' |
  grep -v -E '^(include/zelk/(gif|version)\.h|lib/libzelk-gif\.so(\.[0-9]+)*|lib/cmake/ZelkGif/ZelkGif[A-Za-z-]*\.cmake|lib/pkgconfig/zelk-gif\.pc)$' || true)
[ -z "$extra" ] || fail "installed more than the library: $extra"
[ -f "$work/prefix/lib/cmake/ZelkGif/ZelkGifConfigVersion.cmake" ] || fail "no package version file"

cmake -S "$source/examples" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }

# Every frame to PNG, named with its delay.
"$work/build/frames_to_png" "$corpus/wuffs/animated-red-blue.gif" "$work/png" >"$work/names"
[ "$(wc -l <"$work/names")" -eq 4 ] || fail "frames_to_png wrote $(wc -l <"$work/names") frames, not 4"
[ -s "$work/png/$(head -n 1 "$work/names")" ] || fail "no PNG file"
grep -q -- '-[0-9]*ms\.png$' "$work/names" || fail "no delay in the names"

# Decoded from memory: the screen, and every frame of the muybridge animation.
"$work/build/decode_from_memory" "$corpus/wuffs/gifplayer-muybridge.gif" >"$work/muybridge"
head -n 1 "$work/muybridge" | grep -q '^screen 472x298' || fail "decode_from_memory: $(head -n 1 "$work/muybridge")"
[ "$(grep -c '^frame ' "$work/muybridge")" -gt 1 ] || fail "decode_from_memory showed no animation"
if "$work/build/decode_from_memory" "$corpus/wuffs/hat.bmp" 2>"$work/error"; then fail "a BMP file decoded"; fi
grep -q 'byte 0' "$work/error" || fail "no offset in: $(cat "$work/error")"

# An animation made from RGBA frames: 8 frames, the hole transparent.
"$work/build/make_animation" "$work/wheel.gif"
"$work/build/decode_from_memory" "$work/wheel.gif" >"$work/wheel"
[ "$(grep -c '^frame ' "$work/wheel")" -eq 8 ] || fail "make_animation: $(cat "$work/wheel")"
grep '^frame ' "$work/wheel" | grep -v -q ', 4096 opaque' || fail "the hole is not transparent"

# pkg-config finds the same library.
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
export PKG_CONFIG_PATH
c++ "$source/examples/decode_from_memory.cpp" $(pkg-config --cflags --libs zelk-gif) \
  -Wl,-rpath,"$(pkg-config --variable=libdir zelk-gif)" -o "$work/from-pkg-config"
"$work/from-pkg-config" "$work/wheel.gif" | cmp -s - "$work/wheel" || fail "pkg-config build differs"
echo "examples: installed, built and ran"
