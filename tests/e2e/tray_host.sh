#!/bin/sh
# Whole-program check of the tray icon with a real StatusNotifierItem host: Xvfb, a private
# session bus, gtk-sni-tray-standalone as watcher and host, and tray_demo serving the item.
# Three start orders, each until the red no-status icon shows on screen:
#   1. host first, then the program; the menu item is clicked through DBusMenu and the
#      activation must reach the program's main context;
#   2. a new program first, the host a moment later;
#   3. the host restarted while that program runs.
#
#   tests/e2e/tray_host.sh [BUILD_DIR]      (default build/default; needs tests/fixtures/tray_demo)
# Leaves the last screenshot in $BUILD_DIR/tray_host.png.

set -eu
build=${1:-build/default}
demo=$build/tests/fixtures/tray_demo
[ -x "$demo" ] || { echo "tray_host: $demo not built" >&2; exit 2; }
shot=$build/tray_host.png
. "$(dirname "$0")/session.sh"

stage=setup
fail() {
    echo "tray_host: FAIL ($stage): $*" >&2
    for f in "$work"/demo*.out; do
        [ -e "$f" ] || continue
        echo "--- $(basename "$f")" >&2; cat "$f" >&2
    done
    echo "--- host output" >&2; tail -20 "$work/host.out" >&2 || true
    exit 1
}

start_session 640x120
watcher_up() { bus_call NameHasOwner org.kde.StatusNotifierWatcher | grep -q true; }
watcher_gone() { ! watcher_up; }

# The host's start ends with its registration at its own watcher, which the watcher announces.
dbus-monitor --session \
    "type='signal',interface='org.kde.StatusNotifierWatcher',member='StatusNotifierHostRegistered'" \
    >"$work/announced" 2>&1 &
pids="$pids $!"
wait_for 300 grep -q 'member=NameLost' "$work/announced" || fail "dbus-monitor did not start"
hosts_announced() { grep -c 'member=StatusNotifierHostRegistered' "$work/announced" || true; }

host=""
announced=0
host_ended() { ! kill -0 "$host" 2>/dev/null; }
host_registered_or_ended() { [ "$(hosts_announced)" -gt "$announced" ] || host_ended; }
# Under load the host sometimes dies at start, calling its own watcher before that watcher's
# name or object exists; that can happen a while after the watcher's name shows up, so a start
# counts only once the host has registered, and one that ends first is tried again.
start_host() {
    for _ in 1 2 3; do
        announced=$(hosts_announced)
        gtk-sni-tray-standalone --watcher --bottom --size 40 --color '#303030' >>"$work/host.out" 2>&1 &
        host=$!
        pids="$pids $host"
        wait_for 300 host_registered_or_ended || fail "the host neither registered nor ended"
        if ! host_ended; then return 0; fi
        wait "$host" 2>/dev/null || true
        echo "tray_host: $stage: the host died at start, starting it again"
    done
    fail "the host did not start"
}
stop_host() {
    kill "$host"
    wait "$host" 2>/dev/null || true
    wait_for 300 watcher_gone || fail "the old watcher kept its name"
}

demo_pid=""
start_demo() {  # output file
    "$demo" >"$1" 2>&1 &
    demo_pid=$!
    pids="$pids $demo_pid"
    wait_for 300 demo_on_bus || fail "tray_demo took no item name"
}
demo_on_bus() { bus_call ListNames | grep -q "org\.kde\.StatusNotifierItem-$demo_pid-"; }
stop_demo() {
    kill "$demo_pid"
    wait "$demo_pid" 2>/dev/null || true
}

# The current program's item as the watcher lists it; fails while the watcher lists none.
item_name() {
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
        | grep -o "org\.kde\.StatusNotifierItem-$demo_pid-[0-9]*" | head -n1 | grep .
}

# Count pure-ish red pixels on the screen until the host has drawn the icon.
red_pixels() {
    import -window root "$shot"
    convert "$shot" -fuzz 12% -fill white -opaque '#ff0000' -fill black +opaque white \
        -format '%[fx:round(mean*w*h)]' info:
}
expect_icon() {
    wait_for 300 item_name || fail "the item never registered"
    name=$(item_name) || fail "the item left the watcher"
    # Each look takes a screenshot, which a loaded machine slows down: bounded by time.
    deadline=$(($(date +%s) + 30))
    until red=$(red_pixels) && [ "$red" -ge 150 ]; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "red icon not visible ($red red pixels, screenshot $shot)"
        sleep 0.25
    done
    echo "tray_host: $stage: icon visible ($red red pixels), item $name"
}

stage="host first"
start_host
start_demo "$work/demo1.out"
expect_icon
click_menu_item "$name" || fail "EventGroup failed"
wait_for 300 grep -q '^tray activation$' "$work/demo1.out" || fail "the click did not reach the program"
grep -q 'INFO skiv_taskbar::taskbar_icon: menu clicked' "$work/demo1.out" || fail "no \"menu clicked\" line"
stop_demo
stop_host

stage="program first"
start_demo "$work/demo2.out"
sleep 0.5
start_host
expect_icon

stage="host restarted"
stop_host
start_host
expect_icon
echo "tray_host: PASS"
