#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and builds README.md's two C
# examples against it as a user would: once with pkg-config, once with a
# small CMake project that calls find_package(lumvara CONFIG REQUIRED). Then
# moves the installed tree elsewhere and does it again, so that neither the
# .pc file nor the CMake package names the prefix they were installed to.
#   install_test.sh <build dir> <README.md> <C compiler> <libdir> <includedir> <version> <work dir>
# <libdir> and <includedir> are the build's install folders relative to the
# prefix (CMAKE_INSTALL_LIBDIR, CMAKE_INSTALL_INCLUDEDIR).
set -euo pipefail
build=$1 readme=$2 cc=$3 libdir=$4 includedir=$5 version=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() {
  echo "install_test: $*" >&2
  exit 1
}

"$here/readme_c_examples.sh" "$readme" "$work/src"

# Builds both examples against the tree at $1, each way, into $2.
build_against() {
  local prefix=$1 out=$2
  mkdir -p "$out"

  # pkg-config, as README says: cc example.c $(pkg-config --cflags --libs lumvara)
  local pcdir="$prefix/$libdir/pkgconfig" flags cflags include
  [[ -f "$pcdir/lumvara.pc" ]] || fail "no $pcdir/lumvara.pc"
  [[ $(PKG_CONFIG_PATH=$pcdir pkg-config --modversion lumvara) == "$version" ]] ||
    fail "pkg-config reports version $(PKG_CONFIG_PATH=$pcdir pkg-config --modversion lumvara), not $version"
  cflags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags lumvara)
  include=${cflags#-I}
  include=${include%% *}
  [[ $cflags == -I* && $(realpath "$include") == $(realpath "$prefix/$includedir") ]] ||
    fail "pkg-config --cflags gives '$cflags', not -I$prefix/$includedir"
  flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs lumvara)
  for example in device video; do
    # shellcheck disable=SC2086  # the flags are words, as in README's command
    "$cc" -std=c11 -Wall -Wextra -Werror "$work/src/$example.c" $flags -o "$out/$example-pkgconfig" ||
      fail "the $example example does not build with pkg-config ($flags)"
  done

  # CMake: find_package + lumvara::lumvara, the version checked both ways.
  local project="$work/cmake-project"
  mkdir -p "$project"
  cp "$work/src/device.c" "$work/src/video.c" "$project/"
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
  rm -rf "$out/cmake-build"
  cmake -S "$project" -B "$out/cmake-build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$out/cmake-configure.log" 2>&1 || { cat "$out/cmake-configure.log"; fail "the CMake project does not configure"; }
  grep -q "lumvara $version from $prefix/" "$out/cmake-configure.log" ||
    { cat "$out/cmake-configure.log"; fail "find_package did not take lumvara $version from $prefix"; }
  cmake --build "$out/cmake-build" >"$out/cmake-build.log" 2>&1 ||
    { cat "$out/cmake-build.log"; fail "the CMake project does not build"; }
  for example in device video; do
    [[ -x "$out/cmake-build/$example-cmake" ]] || fail "no $example-cmake from the CMake project"
  done
  echo "install_test: both examples build against $prefix with pkg-config and with CMake"
}

installed="$work/installed"
cmake --install "$build" --prefix "$installed" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
for file in "$libdir/liblumvara.so" "$includedir/lumvara/lumvara.h" "$libdir/cmake/lumvara/lumvaraConfig.cmake" \
  "$libdir/cmake/lumvara/lumvaraConfigVersion.cmake" "$libdir/cmake/lumvara/lumvaraTargets.cmake"; do
  [[ -e "$installed/$file" ]] || fail "$file is not installed"
done
# Every installed program has its manual page.
for program in "$installed"/bin/*; do
  page="$installed/share/man/man1/${program##*/}.1.gz"
  [[ -f $page ]] || fail "${program##*/} is installed without a manual page ($page)"
done
build_against "$installed" "$work/out-installed"

moved="$work/moved"
mv "$installed" "$moved"
build_against "$moved" "$work/out-moved"
# No text file of the tree still names the folder it was installed to.
if leftover=$(grep -rIl -- "$installed" "$moved"); then
  fail "files name the old prefix $installed: $leftover"
fi
echo "install_test: the installed tree works from any prefix"
