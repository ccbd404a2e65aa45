# session.sh: sourced by the private desktop sessions (desktops/with-gnome.sh,
# desktops/with-kde.sh, wayland/with-sway.sh), the parts that do not depend on
# the desktop. A session's script sources it as "$here/../common/session.sh":
# session_run copies both into the session's folder in that same layout.
#
# Outside (as root or the caller): session_dir makes the session's folder
# with its own bus configuration; session_command copies COMMAND and the
# files among its arguments where the session's user can read them; and
# session_run starts the session's script as that user inside
# dbus-run-session. Inside: session_inside, start, wait_for, on_bus,
# start_pipewire, start_portal, session_exit and stop_all.
#
# Every wait is bounded; stop_all (on EXIT) ends what start started, last
# first, and whatever the command started again in its place (pids/*.pid).

session_dir() {  # session_dir PREFIX: sets dir
  dir=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 0755 "$dir"
  mkdir -p "$dir/run" "$dir/home" "$dir/pids" "$dir/services" "$dir/bin"
  chmod 0700 "$dir/run"
  # Nothing starts on demand but the permission store.
  cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$dir/services/"
  cat >"$dir/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$dir/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
  session_user=nobody
  runs_as() { setpriv --reuid="$session_user" --regid=nogroup --clear-groups "$@"; }
  if [ "$(id -u)" -ne 0 ]; then
    runs_as() { "$@"; }
    session_user=$(id -un)
  fi
}

session_command() {  # session_command COMMAND ARGS...: sets cmd (an array)
  local c a
  c=$(command -v "$1") || { echo "$(basename "$0"): no command $1" >&2; exit 2; }
  if ! runs_as test -x "$c"; then
    cp "$c" "$dir/bin/"
    c=$dir/bin/$(basename "$c")
  fi
  shift
  cmd=("$c")
  for a in "$@"; do
    if [ -f "$a" ] && ! runs_as test -r "$a"; then
      mkdir -p "$dir/bin/args"
      cp "$a" "$dir/bin/args/"
      a=$dir/bin/args/$(basename "$a")
    fi
    cmd+=("$a")
  done
  if [ -n "${MSV_PROGRAM:-}" ] && ! runs_as test -r "$MSV_PROGRAM"; then
    cp "$MSV_PROGRAM" "$dir/bin/"
    MSV_PROGRAM=$dir/bin/$(basename "$MSV_PROGRAM")
  fi
  export MSV_PROGRAM
}

session_run() {  # session_run [--keep-env] SCRIPT ENV...: SCRIPT --inside "${cmd[@]}" in the session; its status
  # A clean environment by default; --keep-env keeps the caller's, all but
  # its own session bus and seat.
  local script rc env_args=(-i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 MSV_PROGRAM="${MSV_PROGRAM:-}")
  if [ "$1" = --keep-env ]; then
    env_args=(-u DBUS_SESSION_BUS_ADDRESS -u XDG_SEAT -u XDG_SESSION_ID)
    shift
  fi
  script=$1
  shift
  mkdir -p "$dir/common"
  cp "$script" "$dir/bin/"
  cp "${BASH_SOURCE[0]}" "$dir/common/session.sh"
  chmod -R a+rX "$dir/bin" "$dir/common"
  [ "$(id -u)" -ne 0 ] || chown -R "$session_user" "$dir"
  chmod 0700 "$dir/run"
  set +e
  runs_as env "${env_args[@]}" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
    XDG_CONFIG_HOME="$dir/home/.config" MSV_SESSION="$dir" "$@" \
    dbus-run-session --config-file="$dir/bus.conf" -- "$dir/bin/$(basename "$script")" --inside "${cmd[@]}"
  rc=$?
  set -e
  if [ $rc -ne 0 ] && [ -n "${MSV_KEEP_SESSION_LOGS:-}" ]; then
    mkdir -p "$MSV_KEEP_SESSION_LOGS" && cp "$dir"/*.log "$MSV_KEEP_SESSION_LOGS/" 2>/dev/null || true
  fi
  return $rc
}

# ---- inside -------------------------------------------------------------------
session_inside() {  # the session's script, once inside: what ends it ends all it started
  dir=$MSV_SESSION
  trap stop_all EXIT
  trap 'exit 130' INT TERM
}
session_exit() {  # session_exit COMMAND...: runs it, and leaves with its status
  local rc
  set +e
  "$@"
  rc=$?
  set -e
  exit $rc
}
pids=()
stop_all() {
  local i f
  for f in "$MSV_SESSION"/pids/*.pid; do
    [ -e "$f" ] && pids+=("$(cat "$f")")
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  # A compositor that does not go on TERM within 5 s is killed.
  for ((i = 0; i < 50; i++)); do
    local alive=0 p
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -KILL "${pids[i]}" 2>/dev/null || true; done
}
start() {  # start NAME COMMAND...: in the background, log and pid file in the session folder
  local name=$1
  shift
  "$@" >"$MSV_SESSION/$name.log" 2>&1 &
  pids+=($!)
  echo $! >"$MSV_SESSION/pids/$name.pid"
}
wait_for() {  # wait_for WHAT TENTHS TEST...
  local what=$1 n=$2 k
  shift 2
  for ((k = 0; k < n; k++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): $what did not come up; logs in $MSV_SESSION" >&2
  tail -n 20 "$MSV_SESSION"/*.log >&2 || true
  return 1
}
on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}
start_pipewire() {  # PipeWire and its session manager, once its socket is there
  start pipewire pipewire
  wait_for pipewire 100 test -S "$XDG_RUNTIME_DIR/pipewire-0"
  start wireplumber wireplumber
}
start_portal() {  # the portal itself, once the desktop's backend is on the bus
  start portal /usr/libexec/xdg-desktop-portal --verbose
  wait_for "the portal" 100 on_bus org.freedesktop.portal.Desktop
}
