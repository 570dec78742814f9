#!/usr/bin/env bash
# <lumvara/lumvara.h> declares the whole public API: it includes every other
# header of include/lumvara/, so that a new header cannot be left out of it.
#   umbrella_header_test.sh <include dir>
set -euo pipefail
dir=$1/lumvara
missing=0
for header in "$dir"/*.h; do
  name=${header##*/}
  [[ $name == lumvara.h ]] && continue
  if ! grep -qx "#include <lumvara/$name>" "$dir/lumvara.h"; then
    echo "umbrella_header_test: lumvara.h does not include <lumvara/$name>" >&2
    missing=1
  fi
done
exit $missing
