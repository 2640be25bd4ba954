#!/bin/sh
# Whole-program check of the tray icon with a real StatusNotifierItem host: Xvfb, a private
# session bus, gtk-sni-tray-standalone as watcher and host, and tray_demo serving the item.
# Checks that the red no-status icon shows on screen, then clicks the menu item through
# DBusMenu and checks that the activation reached the program's main context.
#
#   tests/e2e/tray_host.sh [BUILD_DIR]      (default build/default; needs tests/fixtures/tray_demo)
# Leaves the screenshot in $BUILD_DIR/tray_host.png.

set -eu
build=${1:-build/default}
demo=$build/tests/fixtures/tray_demo
[ -x "$demo" ] || { echo "tray_host: $demo not built" >&2; exit 2; }
shot=$build/tray_host.png
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

fail() {
    echo "tray_host: FAIL: $*" >&2
    echo "--- tray_demo output" >&2; cat "$work/demo.out" >&2 || true
    echo "--- host output" >&2; tail -20 "$work/host.out" >&2 || true
    exit 1
}

# Waits up to $1 tenths of a second for the command in the remaining arguments to succeed.
wait_for() {
    n=$1; shift
    while ! "$@" >/dev/null 2>&1; do
        n=$((n - 1)); [ "$n" -gt 0 ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 640x120x24 3>"$work/display" >/dev/null 2>&1 &
pids="$pids $!"
wait_for 50 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(cat "$work/display"); export DISPLAY

dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
pids="$pids $!"
wait_for 50 test -s "$work/bus" || fail "dbus-daemon did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus"); export DBUS_SESSION_BUS_ADDRESS

gtk-sni-tray-standalone --watcher --bottom --size 40 --color '#303030' >"$work/host.out" 2>&1 &
pids="$pids $!"
watcher_up() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true
}
wait_for 100 watcher_up || fail "no StatusNotifierWatcher"

"$demo" >"$work/demo.out" 2>&1 &
pids="$pids $!"
item_name() {
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
        | grep -o 'org\.kde\.StatusNotifierItem-[0-9]*-[0-9]*' | head -n1
}
wait_for 100 item_name || fail "the item never registered"
name=$(item_name)

# Count pure-ish red pixels on the screen until the host has drawn the icon.
red_pixels() {
    import -window root "$shot"
    convert "$shot" -fuzz 12% -fill white -opaque '#ff0000' -fill black +opaque white \
        -format '%[fx:round(mean*w*h)]' info:
}
red=0
for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    red=$(red_pixels)
    [ "$red" -ge 150 ] && break
    sleep 0.25
done
[ "$red" -ge 150 ] || fail "red icon not visible ($red red pixels, screenshot $shot)"
echo "tray_host: icon visible ($red red pixels), item $name"

gdbus call --session --dest "$name" --object-path /MenuBar \
    --method com.canonical.dbusmenu.EventGroup "[(1, 'clicked', <int32 0>, uint32 0)]" >/dev/null \
    || fail "EventGroup failed"
wait_for 50 grep -q '^tray activation$' "$work/demo.out" || fail "the click did not reach the program"
grep -q 'INFO skiv_taskbar::taskbar_icon: menu clicked' "$work/demo.out" || fail "no \"menu clicked\" line"
echo "tray_host: PASS"
