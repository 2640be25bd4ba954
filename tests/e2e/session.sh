# Sourced by the whole-program checks, which define a fail function. Gives them $work, a
# temporary directory, and $pids, the processes to stop at the end; both are cleaned up on exit.

work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait $pids 2>/dev/null || true  # nothing of ours runs on (or writes) once we have ended
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The programs of build directory $1 that the login checks run: $app, $sim and $cli_dir (the
# stand-in skiv-cli's directory); exits with 2 when one isn't built.
use_build() {
    app=$1/apps/linux-gui/skiv-taskbar
    sim=$1/apps/daemon-sim/skiv-daemon-sim
    cli_dir=$1/tests/fixtures/fake-skiv-cli
    for f in "$app" "$sim" "$cli_dir/skiv-cli"; do
        [ -x "$f" ] || { echo "${0##*/}: $f not built" >&2; exit 2; }
    done
}

# Waits up to $1 tenths of a second for the command in the remaining arguments to succeed.
wait_for() {
    n=$1; shift
    while ! "$@" >/dev/null 2>&1; do
        n=$((n - 1)); [ "$n" -gt 0 ] || return 1
        sleep 0.1
    done
}

# A display and a session bus of this check's own: Xvfb of size $1 (WxH), then dbus-daemon.
# Xvfb runs in a session of its own: the Ctrl-C of a terminal would end it along with the program
# (the bus and the tray host, background jobs of a script, ignore it), and a program that loses
# its display first dies of that instead of ending on the signal. Cleanup stops it.
start_session() {
    setsid Xvfb -displayfd 3 -screen 0 "$1x24" 3>"$work/display" >/dev/null 2>&1 &
    pids="$pids $!"
    wait_for 300 test -s "$work/display" || fail "Xvfb did not start"
    DISPLAY=:$(cat "$work/display"); export DISPLAY

    dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
    pids="$pids $!"
    wait_for 300 test -s "$work/bus" || fail "dbus-daemon did not start"
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus"); export DBUS_SESSION_BUS_ADDRESS
}

bus_call() {  # method, args...
    m=$1; shift
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method "org.freedesktop.DBus.$m" "$@"
}

# The tray item that process $1 serves, as its bus name; fails while there is none.
item_of() {
    bus_call ListNames | grep -o "org\.kde\.StatusNotifierItem-$1-[0-9]*" | head -n1 | grep .
}

# Clicks the tray menu's one item, as a host does.
click_menu_item() {  # item name
    gdbus call --session --dest "$1" --object-path /MenuBar \
        --method com.canonical.dbusmenu.EventGroup "[(1, 'clicked', <int32 0>, uint32 0)]" >/dev/null
}
