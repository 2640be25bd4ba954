#!/bin/sh
# Whole-program check of what a newcomer first tries in the demo: the daemon simulator enrolled as
# scripts/demo enrols it (in a mode that leaves the device unregistered), the program with re-authentication required, a stand-in skiv-cli and a
# stand-in browser that notes each URL it is given. "Re-Authenticate in browser", then the tray's
# menu item and "Login via browser" must each open a URL on the organization's portal under the
# access domain, and nothing may be refused as an invalid host. The program starts with SIGCHLD
# ignored.
#
#   tests/e2e/demo_login.sh BUILD_DIR ACCESS_DOMAIN     (run from the source tree)

set -eu
domain=$2
. "$(dirname "$0")/session.sh"
use_build "$1"

fail() {
    echo "demo_login: FAIL: $*" >&2
    echo "--- URLs opened" >&2; cat "$work/opened" >&2 2>/dev/null || true
    echo "--- program output" >&2; tail -40 "$work/out" >&2 || true
    exit 1
}

start_session 1024x768

# The stand-in browser: the default handler of https URLs in this check's data directories.
mkdir -p "$work/data/applications" "$work/config" "$work/run" "$work/data/orvanta-skiv-gui"
printf '#!/bin/sh\necho "$1" >>"%s/opened"\n' "$work" >"$work/browser"
chmod +x "$work/browser"
printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=%s/browser %%u\nMimeType=x-scheme-handler/https;\n' \
    "$work" >"$work/data/applications/check-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=check-browser.desktop\n' >"$work/config/mimeapps.list"
printf 1 >"$work/data/orvanta-skiv-gui/onboarding.txt"  # the onboarding was accepted before
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" RUNTIME_DIRECTORY="$work/run"
export NO_COLOR=1 OV_SKIV_REAUTH=

# A mode that doesn't count as registered: the tray then leads to the login window, which enrols
# with the organization's name as the daemon reports it.
scripts/demo-daemon "$sim" --mode DnsOverTls </dev/null 2>"$work/sim.log" &
pids="$pids $!"
wait_for 300 test -S "$work/run/skiv_service" || fail "the simulator did not listen"

# Started with SIGCHLD ignored, as some launchers leave it (an ignored signal stays ignored across
# exec): the program must still be able to wait for skiv-cli.
ignoring_sigchld='$SIG{CHLD} = "IGNORE"; exec { $ARGV[0] } @ARGV or die "exec: $!"'
PATH="$cli_dir:$PATH" perl -e "$ignoring_sigchld" "$app" >"$work/out" 2>&1 &
app_pid=$!
pids="$pids $app_pid"

opened() { grep -qxF "$1" "$work/opened"; }

press() { /usr/bin/python3 "$(dirname "$0")/press.py" "$1" 20 || fail "no \"$1\" button"; }

portal=https://example-team.$domain
press "Re-Authenticate in browser"
wait_for 300 opened "$portal/access/refresh-identity" || fail "re-authentication opened no portal URL"
echo "demo_login: re-authentication opened $portal/access/refresh-identity"

wait_for 300 item_of "$app_pid" || fail "the program serves no tray item"
click_menu_item "$(item_of "$app_pid")" || fail "the tray menu item could not be clicked"
press "Login via browser"
wait_for 300 opened "$portal/skiv" || fail "login opened no portal URL"
echo "demo_login: login opened $portal/skiv"

if grep -E "is not a host name|Invalid url" "$work/out" >&2; then fail "a URL was refused"; fi
echo "demo_login: PASS"
