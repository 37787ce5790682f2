#!/usr/bin/env bash
# The real program under a virtual X server, started for the first time ever in a fresh home: its window shows with
# the settings popup open by itself. The picture goes to <screenshots>/settings/real-window-first-start.png; the
# test fails when the program does not show its window, when the picture is blank, or when SIGTERM does not end it
# with status 0.
set -euo pipefail
program="$1"
out_dir="${VB_SCREENSHOT_DIR:-$2}/settings"
mkdir -p "$out_dir"
out="$out_dir/real-window-first-start.png"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Documents" "$home/.config/vellumbright"
# Any free port for the plug-in API, so parallel runs do not collide; keys in the enciphered settings file.
printf '[General]\nhttp_server_port=0\n' > "$home/.config/vellumbright/vellumbright.conf"

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_DOCUMENTS_DIR="$home/Documents" VB_SECRET_BACKEND=file \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session-bus # no bus to start (see tests/shell/BackendProcess.cpp)
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  set -u
  "$0" > "$2/app.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 150); do
    if xdotool search --name "^Vellumbright$" > /dev/null 2>&1; then break; fi
    sleep 0.2
  done
  if ! xdotool search --name "^Vellumbright$" > /dev/null 2>&1; then
    echo "the window did not show"; cat "$2/app.log"; kill -KILL $pid; exit 1
  fi
  sleep 2 # the first start opens the settings popup by itself
  import -window root "$1"
  kill -TERM $pid
  wait $pid
  status=$?
  if [ $status -ne 0 ]; then echo "exit status $status"; cat "$2/app.log"; exit 1; fi
' "$program" "$out" "$home"

colours=$(convert "$out" -format %k info:)
echo "$out: $colours colours"
[ "$colours" -gt 16 ]
