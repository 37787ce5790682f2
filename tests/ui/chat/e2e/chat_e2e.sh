#!/usr/bin/env bash
# The real program under Xvfb: a question typed with xdotool into the chat pane of a single-document chat, sent,
# answered by a fixture provider on 127.0.0.1; the answer survives SIGTERM and a restart. Screenshots with import.
#
#   xvfb-run -a chat_e2e.sh <vellumbright> <vb_chat_e2e_helper> <screenshot-dir>   (VB_SCREENSHOT_DIR wins)
set -euo pipefail
program="$1"
helper="$2"
shots="${VB_SCREENSHOT_DIR:-$3}"
[ -n "${VB_SCREENSHOT_DIR:-}" ] && shots="$VB_SCREENSHOT_DIR/chat"
mkdir -p "$shots"

home="$(mktemp -d)"
server_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_DOCUMENTS_DIR="$home/Documents" VB_SECRET_BACKEND=file
mkdir -p "$home/Documents"
unset QT_QPA_PLATFORM

fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() { # seconds, command...
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The document and its chat, read and saved as the intake leaves them.
"$helper" seed "$home/Documents/kestrels.pdf" >/dev/null || fail "seed"

"$helper" serve "$home/port" "Kestrels nest on ledges and in old buildings." &
server_pid=$!
wait_for 10 test -s "$home/port" || fail "fixture server"
port="$(cat "$home/port")"
conf="$home/.config/vellumbright/vellumbright.conf"
printf 'openai_base_url=http://127.0.0.1:%s\nopenai_api_key=e2e-key\n' "$port" >>"$conf"

start_app() {
  "$program" >"$home/app.log" 2>&1 &
  app_pid=$!
  wait_for 30 xdotool search --onlyvisible --name "kestrels|Vellumbright" >/dev/null 2>&1 || { cat "$home/app.log"; fail "no window"; }
  window="$(xdotool search --onlyvisible --name "kestrels|Vellumbright" | head -1)"
  sleep 1
  # No window manager runs under Xvfb: give the window the keyboard ourselves.
  xdotool windowfocus --sync "$window"
}
stop_app() {
  kill -TERM "$app_pid"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
}

start_app
eval "$(xdotool getwindowgeometry --shell "$window")"
# The question field sits at the bottom of the chat pane, left of the viewer (the sidebar takes 400 px).
xdotool mousemove --window "$window" $(( 400 + 150 )) $(( HEIGHT - 40 )) click 1
sleep 0.3
xdotool type --delay 20 "Where do kestrels nest?"
sleep 0.3
import -window root "$shots/e2e-typed.png"
xdotool key Tab space
wait_for 20 test -s "$home/port.requests" || { cat "$home/app.log"; fail "the question never reached the provider"; }
wait_for 20 sh -c "\"$helper\" stored | grep -q 'old buildings.'" || true
sleep 1
import -window root "$shots/e2e-answer.png"
stop_app
"$helper" stored | grep -q "Kestrels nest on ledges and in old buildings." || fail "answer not saved at SIGTERM"
"$helper" stored | grep -q "Where do kestrels nest?" || fail "question not saved"

start_app
import -window root "$shots/e2e-after-restart.png"
stop_app
"$helper" stored | grep -q "Kestrels nest on ledges and in old buildings." || fail "answer lost after the restart"
echo "chat end to end under Xvfb: passed"
