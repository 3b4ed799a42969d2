#!/usr/bin/env bash
# Two Thalvon processes, each with its own data and settings, sharing one sync folder under Xvfb:
# a dive added in the first reaches the second; then, with the folder moved away, the first is
# started again, asks for the folder once and syncs after it is put back and chosen.
#
# Usage: tests/app/e2e/cloud_sync_two_computers.sh [path/to/Thalvon] [display number]
# Needs Xvfb, openbox, xdotool, imagemagick and sqlite3. Screenshots go to $WORK/*.png.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
app="${1:-$here/build/src/app/Thalvon}"
display="${2:-59}"
WORK="${WORK:-$(mktemp -d /tmp/thalvon-cloud-e2e.XXXXXX)}"
cloud="$WORK/cloud"
mkdir -p "$cloud"
export DISPLAY=":$display"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1600x1000x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# One computer's settings: sync on through the shared folder, no automatic timer.
prepare() {
  local name="$1"
  mkdir -p "$WORK/$name/data" "$WORK/$name/config/Thalvon"
  cat >"$WORK/$name/config/Thalvon/Thalvon.ini" <<EOF
[General]
THFirstLaunch=false
cloudSyncEnabled=true
cloudSyncDelay=0
cloudSyncFolder=$cloud
EOF
}

start() {
  local name="$1"
  XDG_DATA_HOME="$WORK/$name/data" XDG_CONFIG_HOME="$WORK/$name/config" XDG_CACHE_HOME="$WORK/$name/cache" \
    "$app" >"$WORK/$name.log" 2>&1 &
  echo $!
}

# Waits until the log has at least count lines matching the text.
wait_log() {
  local name="$1" text="$2" count="${3:-1}" tries=0
  until [ "$(grep -cF -- "$text" "$WORK/$name.log" || true)" -ge "$count" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 120 ]; then
      echo "FAIL: $name never logged '$text' ($count)"; tail -20 "$WORK/$name.log"; exit 1
    fi
    sleep 0.5
  done
}

window_of() {
  local pid="$1" tries=0 id=""
  until id="$(xdotool search --onlyvisible --pid "$pid" --name Thalvon 2>/dev/null | head -1)" && [ -n "$id" ]; do
    tries=$((tries + 1)); [ "$tries" -lt 60 ] || { echo "FAIL: no window for $pid"; exit 1; }
    sleep 0.5
  done
  echo "$id"
}

dives() {
  sqlite3 "$WORK/$1/data/Thalvon/Thalvon.sqlite" "SELECT COUNT(*) FROM ZDIVE;"
}

prepare A
prepare B
a=$(start A); pids+=("$a")
wait_log A "[CloudSync] Cloud Sync Complete"
b=$(start B); pids+=("$b")
wait_log B "[CloudSync] Cloud Sync Complete"
echo "both computers synced once; dives: A=$(dives A) B=$(dives B)"

# A adds a dive and quits: the quit publishes it; B's folder watcher starts a sync.
wa=$(window_of "$a")
xdotool windowactivate --sync "$wa"
xdotool key --window "$wa" ctrl+n
sleep 1
import -window root "$WORK/1-a-new-dive.png"
xdotool key --window "$wa" ctrl+q
wait_log A "[CloudSync] Ready for shutdown"
while kill -0 "$a" 2>/dev/null; do sleep 0.2; done
wait_log B "[CloudSync] Cloud Sync Complete" 2
sleep 1
import -window root "$WORK/2-b-after-sync.png"
[ "$(dives B)" -ge 1 ] || { echo "FAIL: the dive did not reach B"; exit 1; }
echo "the dive reached B: dives A=$(dives A) B=$(dives B)"

# The folder goes away: A starts, asks for it once; it comes back and is chosen.
mv "$cloud" "$cloud.away"
a=$(start A); pids+=("$a")
wait_log A "[CloudSync] Dropbox requires authorisation."
sleep 2
import -window root "$WORK/3-a-asks-for-folder.png"
mv "$cloud.away" "$cloud"
dialog="$(xdotool search --onlyvisible --pid "$a" --name "Choose Sync Folder" | head -1)"
xdotool windowactivate --sync "$dialog"
xdotool key --window "$dialog" ctrl+a
xdotool type --window "$dialog" "$cloud"
xdotool key --window "$dialog" Return
sleep 1
# The folder dialog enters a typed folder first; a second Return chooses it.
if xdotool search --onlyvisible --pid "$a" --name "Choose Sync Folder" >/dev/null 2>&1; then
  xdotool key --window "$dialog" Return
fi
wait_log A "[CloudSync] Authorisation complete"
wait_log A "[CloudSync] Cloud Sync Complete"
import -window root "$WORK/4-a-synced-again.png"
asked=$(grep -cF "[CloudSync] Dropbox requires authorisation." "$WORK/A.log")
[ "$asked" -eq 1 ] || { echo "FAIL: the folder was asked for $asked times"; exit 1; }
echo "PASS: the folder was asked for once and A synced again (work: $WORK)"
