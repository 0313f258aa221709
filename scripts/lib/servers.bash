# Sourced by scripts/bench and scripts/demo: runs basecall servers on private
# ipc:// endpoints for the rest of the script.

SERVERS_FOLDER=""
SERVER_PIDS=()

# start_server NAME EXECUTABLE [ARGUMENT...]
# Starts a server executable that takes --endpoint and prints the address a
# client connects to on its first line of output, bound in a private folder,
# and waits until it is bound; sets the variable NAME to the address. Every
# server is stopped and the folder (SERVERS_FOLDER, where the caller may keep
# files too) removed when the script exits.
start_server() {
  local name=$1
  shift
  if [ -z "$SERVERS_FOLDER" ]; then
    SERVERS_FOLDER=$(mktemp -d /tmp/trellan-XXXXXX)
    trap stop_servers EXIT
  fi
  "$@" --endpoint "ipc://$SERVERS_FOLDER/$name" >"$SERVERS_FOLDER/$name.address" 2>"$SERVERS_FOLDER/$name.log" &
  SERVER_PIDS+=($!)
  local _
  for _ in $(seq 100); do
    if [ -s "$SERVERS_FOLDER/$name.address" ]; then
      printf -v "$name" '%s' "$(head -n 1 "$SERVERS_FOLDER/$name.address")"
      return 0
    fi
    kill -0 "${SERVER_PIDS[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "$1 did not start:" >&2
  cat "$SERVERS_FOLDER/$name.log" >&2
  return 1
}

stop_servers() {
  local pid
  for pid in "${SERVER_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$SERVERS_FOLDER"
}
