#!/usr/bin/env bash
# The Standalone as a JACK client: with a JACK server running (dummy backend, under a private
# server name so it never meets a user's server or a parallel run) and the Standalone's saved
# settings choosing JACK's "system" device, the Standalone registers its ports and connects them
# to the system ports, as other JACK clients do. The device only opens if JACK's device list
# offered "system". Runs the Standalone on a virtual display; stops everything it started.
#
# Usage: tests/jack/standalone_uses_jack.sh STANDALONE
set -u
app=$(realpath "$1")

if [ -z "${MORVANE_JACK_CHECK_DISPLAY:-}" ]; then
    exec env MORVANE_JACK_CHECK_DISPLAY=1 xvfb-run -a "$0" "$app"
fi

for tool in jackd jack_lsp jack_wait; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (Debian: jackd2)"; exit 1; }
done

work=$(mktemp -d)
export JACK_DEFAULT_SERVER=morvane-check-$$
jack_pid=
app_pid=
stop() {
    [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill -TERM "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
    app_pid=
    jack_pid=
}
trap 'stop; rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*"
    echo "--- jack_lsp -c"; jack_lsp -c 2>&1
    echo "--- jackd log"; grep -v XRun "$work/jackd.log" | tail -20
    echo "--- Standalone log"; cat "$work/app.log" 2>/dev/null
    exit 1
}

jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 -C 2 -P 2 >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait --wait --timeout 10 >/dev/null 2>&1 || fail "the JACK server did not start"

# The settings file a user gets after choosing JACK in the Standalone's audio settings.
mkdir -p "$work/.config"
cat >"$work/.config/Morvane.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF

HOME=$work "$app" >"$work/app.log" 2>&1 &
app_pid=$!

expected="system:capture_1 -> Morvane:in_1
system:capture_2 -> Morvane:in_2
Morvane:out_1 -> system:playback_1
Morvane:out_2 -> system:playback_2"

# Connections as "source -> destination", taken from the output ports' side of jack_lsp -c.
connections() {
    jack_lsp -c 2>/dev/null | awk '
        /^[^ \t]/ { port = $0; next }
        { sub(/^[ \t]+/, ""); print port " -> " $0 }' |
        grep -E '^(system:capture_[0-9]+|Morvane:out_[0-9]+) -> ' | sort
}

seen=
for _ in $(seq 1 80); do
    kill -0 "$app_pid" 2>/dev/null || fail "the Standalone exited"
    seen=$(connections)
    [ "$seen" = "$(sort <<<"$expected")" ] && break
    sleep 0.25
done
[ "$seen" = "$(sort <<<"$expected")" ] || fail "Morvane's JACK ports are not connected to the system ports as expected"
echo "Morvane's JACK ports:"
jack_lsp Morvane

# It keeps running as a client: JACK drops a client whose process callback stalls.
sleep 2
kill -0 "$app_pid" 2>/dev/null || fail "the Standalone died while running on JACK"
jack_lsp 2>/dev/null | grep -q '^Morvane:out_1$' || fail "Morvane left the JACK graph"
echo "ok: the Standalone opened JACK's system device and connected like a JACK client"
