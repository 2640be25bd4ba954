#!/bin/sh
# Whole-program check of the demo on a machine without a display: it must tell the display it runs
# on, register the program's tray icon with a tray host of its own, hand the lines typed at it to
# the daemon simulator, and leave no process or runtime directory behind after Ctrl-C.
#
#   tests/e2e/demo.sh BUILD_DIR     (run from the source tree)

set -eu
build=$1
. "$(dirname "$0")/session.sh"

fail() {
    echo "demo: FAIL: $*" >&2
    echo "--- demo output" >&2; tail -40 "$work/out" >&2 || true
    exit 1
}

# The demo's standard input, held open so that the simulator never reads its end.
mkfifo "$work/in"
exec 3<>"$work/in"
mkdir "$work/data"
# A session of its own, as Ctrl-C in a terminal reaches every process of the demo.
env -u DISPLAY -u RUNTIME_DIRECTORY -u WAYLAND_DISPLAY SKIV_BUILD_DIR="$build" \
    XDG_DATA_HOME="$work/data" NO_COLOR=1 \
    setsid sh -c 'echo $$ >"$1"; exec scripts/demo-run' sh "$work/session" <&3 >"$work/out" 2>&1 &
pids="$pids $!"
wait_for 600 test -s "$work/session" || fail "the demo did not start"
demo=$(cat "$work/session")
# A failed check leaves no demo behind.
trap '/bin/kill -TERM -- "-$demo" 2>/dev/null || true; cleanup' EXIT

said() { grep -q "$1" "$work/out"; }
wait_for 600 said "^demo: to look at it: DISPLAY=" || fail "the demo named no display"
display=$(sed -n 's/^demo: to look at it: DISPLAY=\(:[0-9]*\) import .*/\1/p' "$work/out")
runtime=$(sed -n 's/^demo: daemon simulator listening in //p' "$work/out")
[ -d "$runtime" ] || fail "no runtime directory named"
wait_for 600 said "Registered with the StatusNotifierWatcher" || fail "the tray icon did not register"
DISPLAY=$display import -window root "$work/shot.png" || fail "no screenshot of display $display"

echo 'push-update "TrelkReauth"' >&3
wait_for 600 said '^-> transient_update "TrelkReauth" (push)' || fail "the simulator did not take the command"
wait_for 600 said "reauth_window: show" || fail "the program did not show the pushed update"

/bin/kill -INT -- "-$demo" || fail "no process group $demo to interrupt"
wait_for 600 sh -c "! /bin/kill -0 -- -$demo 2>/dev/null" || fail "processes of the demo outlived Ctrl-C"
[ ! -e "$runtime" ] || fail "the runtime directory $runtime was left behind"
echo "demo: ran on $display, icon registered, command taken, nothing left after Ctrl-C"
