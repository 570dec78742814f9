#!/usr/bin/env bash
# README's render example: the listing in README.md is the program that is
# built, it writes a PPM picture of the simulator's camera and exits 0, and
# with no camera it exits 1 after its 10 s.
#   render_demo_test.sh <source dir> <build dir>
set -euo pipefail
src=$1
build=$2
demo="$build/apps/demo/lumvara-render-demo"
camsim="$build/apps/camsim/lumvara-camsim"
work=$(mktemp -d)
camsim_pid=""
cleanup() {
  [[ -n "$camsim_pid" ]] && kill -TERM "$camsim_pid" 2>/dev/null && wait "$camsim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The README block between the render example's markers is the program.
sed -n '/<!-- render example begin -->/,/<!-- render example end -->/p' "$src/README.md" |
  sed '1,2d;$d' | sed '$d' >"$work/readme.c"
if ! diff -u "$src/apps/demo/render_demo.c" "$work/readme.c"; then
  echo "README's render example differs from apps/demo/render_demo.c" >&2
  exit 1
fi

"$camsim" --bind 127.0.0.1 --port 0 --user admin --pwd secret --port-file "$work/port" >"$work/camsim.log" 2>&1 &
camsim_pid=$!
for _ in $(seq 200); do
  [[ -s "$work/port" ]] && break
  sleep 0.05
done
port=$(<"$work/port")

"$demo" "$work/camera.ppm" "$port"
header=$(head -c 15 "$work/camera.ppm")
[[ "$header" == $'P6\n640 360\n255' ]] || { echo "not a 640x360 PPM: $header" >&2; exit 1; }
size=$(stat -c %s "$work/camera.ppm")
[[ $size -eq $((15 + 640 * 360 * 3)) ]] || { echo "PPM of $size bytes" >&2; exit 1; }
# Not all black: the camera's picture is in it.
lit=$(tail -c $((640 * 360 * 3)) "$work/camera.ppm" | od -An -v -tu1 -w3 | awk '$1+$2+$3 > 90' | wc -l)
[[ $lit -gt 10000 ]] || { echo "only $lit lit pixels" >&2; exit 1; }

# Nothing listens on the port once the simulator is gone: exit 1.
kill -TERM "$camsim_pid"
wait "$camsim_pid" 2>/dev/null || true
camsim_pid=""
status=0
"$demo" "$work/none.ppm" "$port" 2>"$work/none.err" || status=$?
[[ $status -eq 1 ]] || { echo "exit $status without a camera" >&2; exit 1; }
grep -q "no picture within 10 s" "$work/none.err"
[[ ! -e "$work/none.ppm" ]]
echo "render example: passed"
