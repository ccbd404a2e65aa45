# Sourced by the scripts that end a recording from outside. They set W, H
# (the screen), dir (the copy's folder, with bin/), pid (the program) and
# fail (says why and exits).

now_ms() { date +%s%3N; }

# Waits for the main window and starts a recording with the mouse; sets file
# (the recording) and clicked (the time of the click that started it). The
# window is centred, without a frame; the start face shows while the pointer
# is over it. Qt may drop the first moves onto a new window, so the pointer
# travels there in steps and the click is repeated until a file appears.
start_recording() {
  timeout 15 xdotool search --sync --onlyvisible --name "Meva Screen Video 1.0" >/dev/null ||
    fail "the main window did not show"
  local L=$(( (W - 250) / 2 )) T=$(( (H - 120) / 2 )) attempt step
  file=
  for attempt in 1 2 3 4 5; do
    for step in 0 1 2 3 4; do
      xdotool mousemove $((L + 30 + 30 * step / 4)) $((T + 100 - 36 * step / 4))
      sleep 0.05
    done
    sleep 0.3
    clicked=$(now_ms)
    xdotool click 1
    for _ in $(seq 1 40); do
      file=$(ls "$dir/bin"/*.mpg 2>/dev/null | head -n1 || true)
      [ -n "$file" ] && return
      sleep 0.05
    done
  done
  fail "no recording started after 5 clicks"
}

# Records until ms have passed since the click, with the pointer moving so
# that the pictures differ; the program must still run then.
record_for() {
  local i=0
  while [ $(( $(now_ms) - clicked )) -lt "$1" ]; do
    xdotool mousemove $(( (i * 53) % W )) $(( (i * 31) % H ))
    i=$((i + 1))
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
}
