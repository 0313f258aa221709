#!/usr/bin/env bash
# Builds consumer/ against the installed libtrellan, as a user's project does,
# and runs it against the installed test server.
#   cpp_consumer_test.sh cmake|pkg-config PREFIX LIBDIR WORK_DIR CXX
#   cmake       find_package(trellan) and trellan::trellan
#   pkg-config  the compiler flags `pkg-config trellan` gives
set -euo pipefail
how=$1 prefix=$2 libdir=$3 work=$4 compiler=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/servers.bash"

rm -rf "$work"
mkdir -p "$work"
case "$how" in
  cmake)
    cmake -S "$here/consumer" -B "$work" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work" >/dev/null
    ;;
  pkg-config)
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    read -ra flags <<<"$(pkg-config --cflags --libs trellan)"
    "$compiler" -std=c++17 -O1 "$here/consumer/consumer.cpp" "${flags[@]}" -o "$work/consumer"
    # The prefix is not on the loader's path.
    export LD_LIBRARY_PATH="$prefix/$libdir"
    ;;
  *) echo "unknown way: $how" >&2; exit 2 ;;
esac

loaded=$(ldd "$work/consumer" | awk '/libtrellan/ {print $3}')
if [ "$(realpath "$(dirname "$loaded")")" != "$(realpath "$prefix/$libdir")" ]; then
  echo "the consumer loads '$loaded', not the installed library" >&2
  exit 1
fi

start_server test_server "$prefix/bin/trellan_test_server" --lifetime 300
"$work/consumer" "$test_server"
