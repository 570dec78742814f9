#!/usr/bin/env bash
# The Debian packages on this machine, as a user gets them: builds them with
# scripts/package (or takes the .deb files of LUMVARA_PACKAGE_DEBS, a folder),
# installs them with dpkg, builds README.md's C examples against /usr with
# pkg-config and with CMake, runs the installed lumvara-cli --version, the
# installed simulator on a free loopback port and the installed viewer
# headless against it, then purges the packages and checks that none of
# their files is left.
#   package_test.sh <source root> <work dir>
# It changes the system, so it runs only as root and when asked to
# (LUMVARA_PACKAGE_TEST=1); otherwise it exits 77, which CTest reports as
# skipped. It refuses to run when any of the packages is already installed,
# and purges what it installed however it ends.
set -euo pipefail
root=$1 work=$2

if [[ ${LUMVARA_PACKAGE_TEST:-0} != 1 ]]; then
  echo "package_test: skipped (set LUMVARA_PACKAGE_TEST=1; it installs and removes Debian packages)"
  exit 77
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "package_test: skipped (dpkg needs root)"
  exit 77
fi

fail() {
  echo "package_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The packages.
debs_dir=${LUMVARA_PACKAGE_DEBS:-}
if [[ -z $debs_dir ]]; then
  debs_dir="$work/debs"
  LUMVARA_SKIP_SETUP=${LUMVARA_SKIP_SETUP:-1} "$root/scripts/package" "$debs_dir" >"$work/package.log" 2>&1 ||
    { tail -50 "$work/package.log"; fail "scripts/package failed"; }
fi
mapfile -t debs < <(ls "$debs_dir"/*.deb)
[[ ${#debs[@]} -eq 3 ]] || fail "expected 3 packages in $debs_dir, found ${#debs[@]}"
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
version=$(dpkg-deb -f "${debs[0]}" Version)
version=${version%-*}
echo "package_test: ${packages[*]} $version"

for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case $status in
    "" | *" not-installed") ;;
    *) fail "$package is on this machine ($status); remove it first (dpkg --purge $package), this test installs its own" ;;
  esac
done

# The paths the packages hold, and those of them that do not exist yet: after
# the purge none of those may be left. (Folders that existed before, such as
# /usr/bin, stay.)
for deb in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$'
done | sort -u >"$work/paths"
while IFS= read -r path; do
  [[ -e $path || -L $path ]] || echo "$path"
done <"$work/paths" >"$work/new-paths"

camsim_pid=""
installed=0
cleanup() {
  if [[ -n $camsim_pid ]] && kill -0 "$camsim_pid" 2>/dev/null; then
    kill -TERM "$camsim_pid" 2>/dev/null || true
    wait "$camsim_pid" 2>/dev/null || true
  fi
  if [[ $installed -eq 1 ]]; then
    dpkg --purge "${packages[@]}" >>"$work/dpkg.log" 2>&1 || true
  fi
}
trap cleanup EXIT

installed=1
if ! dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1; then
  # Dependencies missing from this machine: apt brings them.
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "the packages do not install"; }
fi
for package in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$package") == "install ok installed" ]] ||
    { cat "$work/dpkg.log"; fail "$package is not installed"; }
  dpkg -L "$package" >"$work/$package.list"
done
echo "package_test: installed"

# A user's program against /usr, both ways.
"$root/tests/install/build_examples.sh" "$root/README.md" cc "$version" "$work/examples" /usr

# The installed programs, with a home of their own for settings and the
# registry, without a display or a sound server.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" LUMVARA_INI="$work/home/Lumvara.ini"
export LUMVARA_AUDIO=file LUMVARA_AUDIO_OUT="$work/speaker-%d.wav"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
[[ $(/usr/bin/lumvara-cli --version) == "lumvara-cli $version" ]] || fail "lumvara-cli --version: $(/usr/bin/lumvara-cli --version)"
[[ -f /usr/share/man/man1/lumvara-cli.1.gz ]] || fail "no manual page for lumvara-cli"
# The programs load the packaged library, not one of a build tree.
library=$(ldd /usr/bin/lumvara-view | sed -n 's/^[[:space:]]*liblumvara\.so\.[0-9]* => \([^ ]*\).*/\1/p')
[[ $(realpath "$library") == $(realpath "$(dpkg -L "${packages[@]}" | grep -m1 '/liblumvara\.so\.[0-9.]*$')") ]] ||
  fail "lumvara-view loads '$library', not the packaged library"

/usr/bin/lumvara-camsim --bind 127.0.0.1 --port 0 --user admin --pwd secret --port-file "$work/port" \
  >"$work/camsim.log" 2>&1 &
camsim_pid=$!
deadline=$((SECONDS + 20))
until [[ -s "$work/port" ]]; do
  kill -0 "$camsim_pid" 2>/dev/null || { cat "$work/camsim.log"; fail "lumvara-camsim did not start"; }
  ((SECONDS < deadline)) || fail "lumvara-camsim reported no port within 20 s"
  sleep 0.1
done
port=$(<"$work/port")
echo "package_test: lumvara-camsim on 127.0.0.1:$port"

# Exit 0: pictures came within the 5 seconds.
rc=0
/usr/bin/lumvara-view "127.0.0.1:$port" --user admin --pwd secret --headless --seconds 5 >"$work/view.log" 2>&1 || rc=$?
[[ $rc -eq 0 ]] || { cat "$work/view.log"; fail "lumvara-view against the simulator exited $rc"; }
echo "package_test: lumvara-view showed the simulator's video ($(grep -c . "$work/view.log") lines of events)"
kill -TERM "$camsim_pid"
rc=0
wait "$camsim_pid" || rc=$?
camsim_pid=""
[[ $rc -eq 0 ]] || fail "lumvara-camsim exited $rc after SIGTERM"

# Purge, then nothing of the packages may be left.
installed=0
dpkg --purge "${packages[@]}" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
# Every path of the dpkg -L lists (and of the .deb files) that did not exist
# before the install must be gone.
comm -23 "$work/paths" "$work/new-paths" >"$work/old-paths"
left=0
while IFS= read -r path; do
  [[ $path == /. ]] && continue
  grep -Fxq -- "$path" "$work/old-paths" && continue
  if [[ -e $path || -L $path ]]; then
    echo "package_test: left after the purge: $path" >&2
    left=1
  fi
done < <(cat "$work"/*.list "$work/new-paths" | sort -u)
[[ $left -eq 0 ]] || fail "files of the packages are left after the purge"
echo "package_test: purged; no file of the packages is left"
