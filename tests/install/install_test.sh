#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and builds README.md's two C
# examples against it as a user would (build_examples.sh: with pkg-config and
# with find_package(lumvara CONFIG REQUIRED)). Then moves the installed tree
# elsewhere and does it again, so that neither the .pc file nor the CMake
# package names the prefix they were installed to, and the programs run from
# where the tree lies.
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
"$here/build_examples.sh" "$readme" "$cc" "$version" "$work/out-installed" "$installed" "$libdir" "$includedir"

moved="$work/moved"
mv "$installed" "$moved"
"$here/build_examples.sh" "$readme" "$cc" "$version" "$work/out-moved" "$moved" "$libdir" "$includedir"
# The installed programs run where the tree lies, on its library.
checked=0
for program in "$moved"/bin/*; do
  name=${program##*/}
  [[ $("$program" --version) == "$name $version" ]] || fail "$name does not run from the moved tree"
  # (lumvara-camsim does not link the library; lumvara-regsvr loads it itself.)
  ldd "$program" | grep -q 'liblumvara\.so' || continue
  library=$(ldd "$program" | sed -n 's/^[[:space:]]*liblumvara\.so\.[0-9]* => \([^ ]*\).*/\1/p')
  [[ $(realpath "$library") == $(realpath "$moved/$libdir")/* ]] ||
    fail "$name loads '$library', not the library of $moved"
  checked=$((checked + 1))
done
((checked > 0)) || fail "no installed program links liblumvara"
# lumvara-regsvr registers the tree's library, not the build tree's.
LUMVARA_REGISTRY="$work/registry" "$moved/bin/lumvara-regsvr" >"$work/regsvr.log" 2>&1 ||
  { cat "$work/regsvr.log"; fail "the installed lumvara-regsvr failed"; }
grep -q "^@=$(realpath "$moved/$libdir")/liblumvara\.so" "$work/registry" ||
  { cat "$work/registry"; fail "the installed lumvara-regsvr did not register the library of $moved"; }
# No text file of the tree still names the folder it was installed to.
if leftover=$(grep -rIl -- "$installed" "$moved"); then
  fail "files name the old prefix $installed: $leftover"
fi
echo "install_test: the installed tree works from any prefix"
