#!/usr/bin/env bash
# An installed program answers --help and --version: both exit 0, --help
# names the program and lists --version, --version prints "NAME VERSION".
#   program_info_test.sh <program file> <name> <version>
set -euo pipefail
program=$1 name=$2 version=$3
status=0
help=$("$program" --help 2>&1) || { echo "$name --help exited $?:"; echo "$help"; exit 1; }
grep -q -- "$name" <<<"$help" || { echo "$name --help does not name the program:"; echo "$help"; status=1; }
grep -q -- "--version" <<<"$help" || { echo "$name --help does not list --version:"; echo "$help"; status=1; }
answer=$("$program" --version 2>&1) || { echo "$name --version exited $?: $answer"; exit 1; }
[[ $answer == "$name $version" ]] || { echo "$name --version says '$answer', not '$name $version'"; status=1; }
exit $status
