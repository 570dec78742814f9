#!/usr/bin/env bash
# Writes README.md's two C examples into a folder, as device.c (the section
# "Using the device API from C") and video.c ("Showing video from C"): the
# first ```c block after each heading.
#   readme_c_examples.sh <README.md> <out dir>
set -euo pipefail
readme=$1 out=$2
mkdir -p "$out"
extract() {  # heading, file
  awk -v section="$1" '$0 == section { inside = 1; next }
    inside && /^```c$/ { code = 1; next }
    code && /^```$/ { exit }
    code { print }' "$readme" >"$2"
  if [[ ! -s "$2" ]]; then
    echo "readme_c_examples: no C example under '$1' in $readme" >&2
    exit 1
  fi
}
extract "## Using the device API from C" "$out/device.c"
extract "## Showing video from C" "$out/video.c"
