#!/usr/bin/env bash
# CPU per shown picture of lumvara-view, before and after a change, against
# ffplay: the simulator streams a fixed 1280x720 25 fps H.264 file, each
# lumvara-view build shows it in a 1280x720 window and ffplay plays the same
# file in the same size, one after the other on one private Xvfb in this run.
# CPU is user + system time of the process and all its threads, read from
# /proc/PID/stat over the measured stretch (after a warm-up), divided by the
# pictures shown in that stretch.
#
#   bench/view/view_cpu_bench.sh [AFTER-BUILD] [BEFORE-BUILD] [SECONDS]
#
# AFTER-BUILD defaults to build/normal; BEFORE-BUILD (optional, "" to skip)
# is a build of the tree before the change (say, of the main line); SECONDS
# (default 20) is the measured stretch. Goal: lumvara-view after <= 0.7 x
# before. Needs Xvfb, ffmpeg with libx264 and ffplay (Debian's ffmpeg).
# Only loopback traffic.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
after=$(cd "${1:-$root/build/normal}" && pwd)
before=${2:-}
[[ -n "$before" ]] && before=$(cd "$before" && pwd)
seconds=${3:-20}
warmup=3
for tool in "$after/apps/camsim/lumvara-camsim" "$after/apps/view/lumvara-view" /usr/bin/Xvfb ffmpeg ffplay; do
  command -v "$tool" >/dev/null || { echo "view_cpu_bench: $tool is missing" >&2; exit 1; }
done
[[ -z "$before" || -x "$before/apps/view/lumvara-view" ]] || {
  echo "view_cpu_bench: $before/apps/view/lumvara-view is missing" >&2
  exit 1
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The file: a moving test picture, key frame every 2 s, no B-frames (as
# cameras send), long enough that nothing loops it.
file="$work/720p25.h264"
ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=25" -t $((seconds + warmup + 10)) \
  -c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p -f h264 "$file"

/usr/bin/Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -nolock 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "view_cpu_bench: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY
export SDL_AUDIODRIVER=dummy

"$after/apps/camsim/lumvara-camsim" --bind 127.0.0.1 --port 0 --user admin --pwd bench --live-file "$file" \
  --fps 25 --port-file "$work/port" >"$work/camsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -s "$work/port" ]] && break; sleep 0.05; done
[[ -s "$work/port" ]] || { echo "view_cpu_bench: the simulator did not start" >&2; cat "$work/camsim.log" >&2; exit 1; }
port=$(<"$work/port")
ticks=$(getconf CLK_TCK)

# utime + stime of a process in clock ticks (fields 14 and 15 of its stat;
# the command name in field 2 may hold spaces, so count after its ")").
cpu_ticks() {
  local stat
  stat=$(<"/proc/$1/stat") || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13}))
}

# Runs a command, reads its CPU at the end of the warm-up and after
# `seconds` more, and prints "cpu_seconds" (the process is then stopped).
measure() {  # log file, command...
  local log=$1; shift
  "$@" >"$log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep "$warmup"
  local t0 c0 t1 c1
  t0=$(date +%s.%N); c0=$(cpu_ticks "$pid") || { echo "view_cpu_bench: $1 ended early:" >&2; cat "$log" >&2; exit 1; }
  sleep "$seconds"
  t1=$(date +%s.%N); c1=$(cpu_ticks "$pid") || { echo "view_cpu_bench: $1 ended early:" >&2; cat "$log" >&2; exit 1; }
  wait "$pid" || true
  awk -v a="$c0" -v b="$c1" -v t="$ticks" -v s0="$t0" -v s1="$t1" 'BEGIN { printf "%.3f %.3f", (b - a) / t, s1 - s0 }'
}

# lumvara-view runs warm-up + measured stretch + 2 s; it reports how many
# pictures it showed and in what time, from which the pictures of the
# measured stretch follow at its rate.
run_view() {  # build dir, log file
  local total=$((warmup + seconds + 2))
  local result
  result=$(measure "$2" "$1/apps/view/lumvara-view" "127.0.0.1:$port" --user admin --pwd bench --size 1280x720 \
    --seconds "$total")
  local shown
  shown=$(sed -n 's/.*: \([0-9]*\) pictures shown in \([0-9.]*\) s.*/\1 \2/p' "$2" | tail -n1)
  [[ -n "$shown" ]] || { echo "view_cpu_bench: lumvara-view showed nothing:" >&2; cat "$2" >&2; exit 1; }
  echo "$result $shown"
}

printf 'pipeline CPU, 1280x720 25 fps H.264, %d s measured after %d s warm-up, one Xvfb:\n' "$seconds" "$warmup"
report() {  # label, cpu seconds, measured seconds, pictures shown per second
  awk -v l="$1" -v c="$2" -v m="$3" -v r="$4" 'BEGIN {
    n = r * m; printf "  %-22s %7.3f CPU s, %6.1f pictures/s, %.3f ms CPU per picture\n", l, c, r, c / n * 1000 }'
}
per_picture() { awk -v c="$1" -v m="$2" -v r="$3" 'BEGIN { printf "%.6f", c / (r * m) }'; }

read -r a_cpu a_time a_shown a_total < <(run_view "$after" "$work/view-after.log")
a_rate=$(awk -v n="$a_shown" -v t="$a_total" 'BEGIN { printf "%.3f", n / t }')
a_per=$(per_picture "$a_cpu" "$a_time" "$a_rate")
if [[ -n "$before" ]]; then
  read -r b_cpu b_time b_shown b_total < <(run_view "$before" "$work/view-before.log")
  b_rate=$(awk -v n="$b_shown" -v t="$b_total" 'BEGIN { printf "%.3f", n / t }')
  b_per=$(per_picture "$b_cpu" "$b_time" "$b_rate")
fi

# ffplay shows every frame of the stretch except those it drops (fd=).
f_result=$(measure "$work/ffplay.log" ffplay -hide_banner -loglevel info -stats -an -autoexit \
  -t $((warmup + seconds + 2)) -x 1280 -y 720 "$file")
read -r f_cpu f_time <<<"$f_result"
dropped=$(tr '\r' '\n' <"$work/ffplay.log" | sed -n 's/.*fd= *\([0-9]*\).*/\1/p' | tail -n1)
f_rate=$(awk -v d="${dropped:-0}" -v t=$((warmup + seconds + 2)) 'BEGIN { printf "%.3f", 25 - d / t }')
f_per=$(per_picture "$f_cpu" "$f_time" "$f_rate")

[[ -n "$before" ]] && report "lumvara-view before:" "$b_cpu" "$b_time" "$b_rate"
report "lumvara-view after:" "$a_cpu" "$a_time" "$a_rate"
report "ffplay:" "$f_cpu" "$f_time" "$f_rate"
if [[ -n "$before" ]]; then
  awk -v a="$a_per" -v b="$b_per" 'BEGIN { printf "  after / before: %.2f (goal <= 0.70)\n", a / b }'
  awk -v b="$b_per" -v f="$f_per" 'BEGIN { printf "  before / ffplay: %.2f\n", b / f }'
fi
awk -v a="$a_per" -v f="$f_per" 'BEGIN { printf "  after / ffplay:  %.2f\n", a / f }'
# Per frame the camera sent (25 a second), whether shown or dropped: steadier
# than per shown picture on a loaded machine, where a player drops pictures.
per_frame() { awk -v c="$1" -v m="$2" 'BEGIN { printf "%.6f", c / (25 * m) }'; }
a_frame=$(per_frame "$a_cpu" "$a_time")
printf '  per camera frame: after %.3f ms' "$(awk -v v="$a_frame" 'BEGIN { print v * 1000 }')"
if [[ -n "$before" ]]; then
  b_frame=$(per_frame "$b_cpu" "$b_time")
  awk -v a="$a_frame" -v b="$b_frame" 'BEGIN { printf ", before %.3f ms, after / before %.2f", b * 1000, a / b }'
fi
echo
