#!/bin/sh
# Whole-program check of the demo on a machine without a display: it must tell the display it runs
# on, register the program's tray icon with a tray host of its own, hand the lines typed at it to
# the daemon simulator, and leave no process or runtime directory behind after Ctrl-C. Ctrl-C must
# end the program before what it talks to, so that the program ends on the signal and logs no
# ERROR after it; a wrong order shows in about one run of twenty, so Ctrl-C ends many demos, a few
# at a time.
#
#   tests/e2e/demo.sh BUILD_DIR     (run from the source tree)

set -eu
build=$1
. "$(dirname "$0")/session.sh"

rounds=15
at_once=4
d=""  # the directory of the demo that a failure is about

fail() {
    echo "demo: FAIL: $*${d:+ (demo ${d##*/})}" >&2
    [ -z "$d" ] || { echo "--- demo output" >&2; tail -40 "$d/out" >&2 || true; }
    exit 1
}

# The sessions and runners of the demos still running; a failed check leaves no demo behind.
sessions=""
runners=""
trap 'for s in $sessions; do /bin/kill -TERM -- "-$s" 2>/dev/null || true; done
      wait $runners 2>/dev/null || true; cleanup' EXIT

# Starts demo $1 in $work/$1, in a session of its own, as Ctrl-C in a terminal reaches every
# process of the demo. Its standard input, a fifo opened for writing as well, never ends.
start_demo() {
    d=$work/$1
    mkdir "$d" "$d/data"
    mkfifo "$d/in"
    env -u DISPLAY -u RUNTIME_DIRECTORY -u WAYLAND_DISPLAY SKIV_BUILD_DIR="$build" \
        XDG_DATA_HOME="$d/data" NO_COLOR=1 \
        setsid sh -c 'echo $$ >"$1"; exec scripts/demo-run' sh "$d/session" <>"$d/in" >"$d/out" 2>&1 &
    runners="$runners $!"
    echo $! >"$d/runner"
}

said() { grep -q "$1" "$d/out"; }
up() { said "Registered with the StatusNotifierWatcher" && said "Connected to ipc socket"; }

# Waits until demo $1 runs on its display, its icon registered and the program connected to the
# simulator; notes its runtime directory.
wait_up() {
    d=$work/$1
    wait_for 600 test -s "$d/session" || fail "the demo did not start"
    sessions="$sessions $(cat "$d/session")"
    wait_for 600 said "^demo: to look at it: DISPLAY=" || fail "the demo named no display"
    wait_for 600 up || fail "the tray icon did not register or the program did not connect"
    runtime=$(sed -n 's/^demo: daemon simulator listening in //p' "$d/out")
    [ -d "$runtime" ] || fail "no runtime directory named"
    echo "$runtime" >"$d/runtime"
}

ctrl_c() {
    d=$work/$1
    date -u +%Y-%m-%dT%H:%M:%S.%3NZ >"$d/interrupted"
    /bin/kill -INT -- "-$(cat "$d/session")" || fail "no process group to interrupt"
}

# Nothing of demo $1 runs: neither in its session nor with its runtime directory in the
# environment (what the demo starts outside its session).
gone() {
    ! /bin/kill -0 -- "-$(cat "$work/$1/session")" 2>/dev/null &&
        ! grep -qzxF "RUNTIME_DIRECTORY=$(cat "$work/$1/runtime")" /proc/[0-9]*/environ 2>/dev/null
}

check_end() {
    d=$work/$1
    wait_for 600 gone "$1" || fail "processes of the demo outlived Ctrl-C"
    status=0
    wait "$(cat "$d/runner")" || status=$?
    # 130: the program ended on the Ctrl-C itself, not on losing its display to it first.
    [ "$status" = 130 ] || fail "the demo ended with status $status, not by the Ctrl-C"
    [ ! -e "$(cat "$d/runtime")" ] || fail "the runtime directory was left behind"
    # The program's lines: time, level, thread, target.
    errors=$(awk -v from="$(cat "$d/interrupted")" '$2 == "ERROR" && $1 >= from' "$d/out")
    [ -z "$errors" ] || fail "the program logged an error after Ctrl-C: $errors"
}

count=0  # not n, which wait_for uses
for round in $(seq "$rounds"); do
    demos=""
    for _ in $(seq "$at_once"); do
        count=$((count + 1))
        start_demo "$count"
        demos="$demos $count"
    done
    for i in $demos; do wait_up "$i"; done

    if [ "$round" = 1 ]; then
        d=$work/1
        display=$(sed -n 's/^demo: to look at it: DISPLAY=\(:[0-9]*\) import .*/\1/p' "$d/out")
        DISPLAY=$display import -window root "$work/shot.png" || fail "no screenshot of display $display"
        echo 'push-update "TrelkReauth"' >"$d/in"
        wait_for 600 said '^-> transient_update "TrelkReauth" (push)' ||
            fail "the simulator did not take the command"
        wait_for 600 said "reauth_window: show" || fail "the program did not show the pushed update"
    fi

    for i in $demos; do ctrl_c "$i"; done
    for i in $demos; do check_end "$i"; done
    wait $runners 2>/dev/null || true
    sessions=""
    runners=""
done
d=""
echo "demo: ran on $display, icon registered, command taken; $count demos ended by Ctrl-C left nothing and logged no error after it"
