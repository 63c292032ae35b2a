# Driving a real window on a virtual X server from outside, as a user would,
# with xdotool; sourced by the window tests of both front ends.
#
# Without a window manager, keys go wherever X focus happens to be, and a
# busy machine can map a window well before its program gives it focus. So
# each key sequence first puts focus on its window, and is sent again if the
# window is still open afterwards.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the command $@ on a virtual X server of its own. xvfb-run -a takes
# the first display number without a lock file, and two runs that look at
# the same moment can end up sharing one, the later taking over its socket:
# so each run starts its search at a number of its own. An X server resets
# when its last client goes, and refuses new ones meanwhile; a test whose
# window closes and whose next program starts a moment later must not find
# it so: -noreset.
virtual_display() {
  xvfb-run -a -n $((100 + $$ % 900)) -s "-screen 0 1024x768x24 -noreset" "$@"
}

# The ids of the visible windows titled exactly $1, a line each; none
# where there are none. xdotool asks about every window it finds, and one
# that goes away meanwhile (a program ending, or starting up) ends xdotool
# with an X error, which says nothing about the title: then it looks again.
# Fails only where it could not look.
visible_windows() {
  local out
  for _ in $(seq 20); do
    out=$(xdotool search --onlyvisible --name "^$1\$" 2>&1) || true
    case $out in
      *"X Error"*) sleep 0.05 ;;
      *) grep -E '^[0-9]+$' <<<"$out" || true; return 0 ;;
    esac
  done
  return 1
}

# The id of the visible window titled exactly $1, waiting up to 20 s.
window() {
  local id
  for _ in $(seq 200); do
    id=$(visible_windows "$1" | head -1) || true
    [ -z "$id" ] || { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to 10 s until no visible window is titled $1.
gone() {
  local ids
  for _ in $(seq 100); do
    ids=$(visible_windows "$1") && [ -z "$ids" ] && return 0
    sleep 0.1
  done
  return 1
}

# Sends the keys $2... to the window titled $1 until that window closes.
keys_to() {
  local title=$1 id attempt
  shift
  id=$(window "$title") || return 1
  for attempt in 1 2 3; do
    xdotool windowfocus --sync "$id" 2>/dev/null || true
    sleep 0.3
    "$@"
    gone "$title" && return 0
    echo "$title was still open after attempt $attempt" >&2
  done
  return 1
}

# The title of the open-file dialog, as a pattern.
dialog='Vybrat zdrojový soubor\.\.\.'

# Types the path $1 over the dialog's file name and presses Enter.
enter_path() {
  xdotool key ctrl+a
  xdotool type --delay 10 "$1"
  sleep 0.5
  xdotool key Return
}

# The client area of window $1 as WIDTHxHEIGHT.
client_size() {
  xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
}
