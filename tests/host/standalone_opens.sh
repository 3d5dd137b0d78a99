#!/usr/bin/env bash
# Runs inside a virtual display: starts the Standalone application, waits for its window to be
# mapped, checks that it is still running a moment later, then closes it.
set -u
app=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# A private home, so the application's settings file never touches the user's.
HOME=$home "$app" >"$home/log" 2>&1 &
pid=$!

found=0
for _ in $(seq 1 80); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the Standalone exited before its window appeared:"; cat "$home/log"; exit 1
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"Morvane"'; then
        found=1
        break
    fi
    sleep 0.25
done
if [ "$found" -ne 1 ]; then
    echo "no window named Morvane appeared"; kill "$pid"; exit 1
fi

sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    echo "the Standalone died after opening its window:"; cat "$home/log"; exit 1
fi
geometry=$(xwininfo -root -tree | grep '"Morvane"' | head -1)
echo "window: $geometry"

kill -TERM "$pid"
wait "$pid" 2>/dev/null
exit 0
