#!/usr/bin/env bash
# Builds README.md's two C examples (readme_c_examples.sh) against an
# installed Lumvara, each two ways: with pkg-config, as README says
# (cc example.c $(pkg-config --cflags --libs lumvara)), and with a small CMake
# project that calls find_package(lumvara CONFIG REQUIRED) and links
# lumvara::lumvara. Checks that both found the Lumvara of <prefix>.
#   build_examples.sh <README.md> <C compiler> <version> <out dir> <prefix> [<libdir> <includedir>]
# With <libdir> (relative to the prefix) the prefix is a private tree that
# PKG_CONFIG_PATH and CMAKE_PREFIX_PATH point at; without it the examples
# build against the system's own search paths, and <prefix> is where the
# Lumvara they find must lie (/usr for the Debian packages).
set -euo pipefail
readme=$1 cc=$2 version=$3 out=$4 prefix=$5 libdir=${6:-} includedir=${7:-include}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "build_examples: $*" >&2
  exit 1
}

rm -rf "$out"
mkdir -p "$out"
"$here/readme_c_examples.sh" "$readme" "$out/src"

pc=(pkg-config)
cmake_args=()
if [[ -n $libdir ]]; then
  pc=(env "PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig" pkg-config)
  cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
fi

# pkg-config
modversion=$("${pc[@]}" --modversion lumvara) || fail "pkg-config does not find lumvara"
[[ $modversion == "$version" ]] || fail "pkg-config reports lumvara $modversion, not $version"
[[ $(realpath "$("${pc[@]}" --variable=prefix lumvara)") == $(realpath "$prefix") ]] ||
  fail "pkg-config's lumvara lies in $("${pc[@]}" --variable=prefix lumvara), not $prefix"
if [[ -n $libdir ]]; then
  cflags=$("${pc[@]}" --cflags lumvara)
  include=${cflags#-I}
  include=${include%% *}
  [[ $cflags == -I* && $(realpath "$include") == $(realpath "$prefix/$includedir") ]] ||
    fail "pkg-config --cflags gives '$cflags', not -I$prefix/$includedir"
fi
flags=$("${pc[@]}" --cflags --libs lumvara)
for example in device video; do
  # shellcheck disable=SC2086  # the flags are words, as in README's command
  "$cc" -std=c11 -Wall -Wextra -Werror "$out/src/$example.c" $flags -o "$out/$example-pkgconfig" ||
    fail "the $example example does not build with pkg-config ($flags)"
done

# CMake, with the version checked both ways.
project="$out/cmake-project"
mkdir -p "$project"
cp "$out/src/device.c" "$out/src/video.c" "$project/"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(lumvara_consumer C)
find_package(lumvara 9999 CONFIG QUIET)  # another major version is not this one
if(lumvara_FOUND)
  message(FATAL_ERROR "lumvara 9999 was accepted from version \${lumvara_VERSION}")
endif()
find_package(lumvara $version CONFIG REQUIRED)
message(STATUS "lumvara \${lumvara_VERSION} from \${lumvara_DIR}")
foreach(example device video)
  add_executable(\${example}-cmake \${example}.c)
  target_compile_options(\${example}-cmake PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(\${example}-cmake PRIVATE lumvara::lumvara)
endforeach()
CMAKE
cmake -S "$project" -B "$out/cmake-build" -DCMAKE_C_COMPILER="$cc" "${cmake_args[@]}" \
  >"$out/cmake-configure.log" 2>&1 || { cat "$out/cmake-configure.log"; fail "the CMake project does not configure"; }
found=$(sed -n "s/^-- lumvara $version from //p" "$out/cmake-configure.log")
[[ -n $found && $(realpath "$found") == $(realpath "$prefix")/* ]] ||
  { cat "$out/cmake-configure.log"; fail "find_package did not take lumvara $version from $prefix"; }
cmake --build "$out/cmake-build" >"$out/cmake-build.log" 2>&1 ||
  { cat "$out/cmake-build.log"; fail "the CMake project does not build"; }
for example in device video; do
  [[ -x "$out/cmake-build/$example-cmake" ]] || fail "no $example-cmake from the CMake project"
done
echo "build_examples: both examples build against $prefix with pkg-config and with CMake"
