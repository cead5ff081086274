#!/bin/sh
# Smoke test of the real wx update question: start the program under a
# virtual X server, wait for the dialog, press Return (Yes is preselected)
# and check the program saw "Yes". Skipped (exit 77) without xvfb-run or
# xdotool. Every wait has its own limit; the whole run is capped too.
program="$1"
for tool in xvfb-run xdotool timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian packages xvfb, xdotool); the wx question was not opened"
    exit 77
  fi
done

exec timeout -k 5 90 xvfb-run -a sh -c '
  program="$1"
  "$program" Yes &
  pid=$!
  window=$(timeout 30 xdotool search --sync --name "TK3 Updater" | head -n 1)
  if [ -z "$window" ]; then
    echo "FAIL: the update question did not appear"
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 1
  fi
  title=$(xdotool getwindowname "$window")
  if [ "$title" != "Relé TK3 Updater" ]; then
    echo "FAIL: question titled \"$title\""
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 1
  fi
  sleep 0.5
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  # The program ends by itself once answered; give it a limit all the same.
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program did not end after the answer"
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 1
  fi
  wait "$pid"
' sh "$program"
