#!/bin/sh
# Whole-program check that skiv-cli, which runs in a session of its own, still ends with the
# program, with the helper it started, however the program ends: Ctrl-C on the terminal it runs
# on, SIGTERM as a session manager sends it, SIGHUP as a closing terminal sends it, and abort(),
# the way out of every fatal error and of the critical error's OK. On that terminal the tool
# must also be able to read a line typed there. A stand-in tool writes its id and its helper's,
# reads a line when asked, and then sleeps.
#
#   tests/e2e/enrol_end.sh BUILD_DIR     (run from the source tree)

set -eu
here=$(dirname "$0")
. "$here/session.sh"
use_build "$1"

fail() {
    echo "enrol_end: FAIL: $*" >&2
    echo "--- program output" >&2; tail -40 "$work/out" >&2 || true
    exit 1
}

ulimit -c 0  # the abort case leaves no core file behind
start_session 1024x768
mkdir -p "$work/run" "$work/data/orvanta-skiv-gui"
printf 1 >"$work/data/orvanta-skiv-gui/onboarding.txt"  # the onboarding was accepted before
export XDG_DATA_HOME="$work/data" RUNTIME_DIRECTORY="$work/run" NO_COLOR=1
export PATH="$cli_dir:$PATH" FAKE_SKIV_CLI_SLEEP_MS=300000
export FAKE_SKIV_CLI_PID_FILE="$work/tool" FAKE_SKIV_CLI_HELPER_PID_FILE="$work/helper"

# Unregistered: the tray leads to the login window, which enrols with the organization's name.
scripts/demo-daemon "$sim" --mode DnsOverTls </dev/null 2>"$work/sim.log" &
pids="$pids $!"
wait_for 300 test -S "$work/run/skiv_service" || fail "the simulator did not listen"

# Gone, or a zombie that nobody has reaped yet.
ended() {
    state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || true
    case $state in '' | Z | X) return 0 ;; *) return 1 ;; esac
}

# Starts an enrolment in the program whose process id is $1, and waits for the tool to run.
enrol() {
    wait_for 300 item_of "$1" || fail "the program serves no tray item"
    click_menu_item "$(item_of "$1")" || fail "the tray menu item could not be clicked"
    /usr/bin/python3 "$here/press.py" "Login via browser" 30 || fail "no login button"
    wait_for 300 test -s "$work/helper" || fail "skiv-cli did not start its helper"
    tool=$(cat "$work/tool") helper=$(cat "$work/helper")
}

# Waits for process $1 to end, within a bound that only a fault reaches, and sets $status.
wait_for_end() {
    (
        trap 'kill "$nap" 2>/dev/null; exit 0' TERM
        sleep 60 & nap=$!
        wait "$nap" && kill -KILL "$1"
    ) >/dev/null 2>&1 &
    watchdog=$!
    status=0
    wait "$1" || status=$?
    kill "$watchdog" 2>/dev/null || true
}

# The program has ended by signal $1 (number $2), with status $3, and so have the tool and its
# helper.
check_end() {
    [ "$3" -eq $((128 + $2)) ] || fail "SIG$1: the program ended with status $3"
    wait_for 300 ended "$tool" || fail "SIG$1: skiv-cli outlived the program"
    wait_for 300 ended "$helper" || fail "SIG$1: the helper of skiv-cli outlived the program"
    echo "enrol_end: SIG$1: the program, skiv-cli and its helper ended"
}

# On a terminal of its own: a line typed there reaches the tool, and Ctrl-C ends them all.
rm -f "$work/tool" "$work/helper"
mkfifo "$work/keys"
FAKE_SKIV_CLI_LINE_FILE="$work/line" \
    /usr/bin/python3 "$here/pty_run.py" "$work/app" "$work/out" "$app" <"$work/keys" &
terminal=$!
pids="$pids $terminal"
exec 3>"$work/keys"
wait_for 300 test -s "$work/app" || fail "the terminal did not start the program"
enrol "$(cat "$work/app")"
echo "line a line typed at the terminal" >&3
wait_for 300 test -s "$work/line" || fail "the line typed at the terminal did not reach skiv-cli"
[ "$(cat "$work/line")" = "a line typed at the terminal" ] || fail "skiv-cli read $(cat "$work/line")"
echo "enrol_end: the line typed at the terminal reached skiv-cli"
echo interrupt >&3
exec 3>&-
wait_for_end "$terminal"
check_end INT 2 "$status"

# Started as a job of a shell is (a process group of its own, here without a terminal): SIGINT to
# that group, as Ctrl-C sends it, and the other signals to the program alone.
for sig in INT:2 TERM:15 HUP:1 ABRT:6; do
    number=${sig#*:} sig=${sig%:*}
    rm -f "$work/tool" "$work/helper"
    # Not a group leader here, so setsid runs the program in place: $! is the program.
    setsid "$app" </dev/null >"$work/out" 2>&1 &
    app_pid=$!
    pids="$pids $app_pid"
    enrol "$app_pid"
    if [ "$sig" = INT ]; then to=-$app_pid; else to=$app_pid; fi
    kill -s "$sig" -- "$to"
    wait_for_end "$app_pid"
    check_end "$sig" "$number" "$status"
done
echo "enrol_end: PASS"
