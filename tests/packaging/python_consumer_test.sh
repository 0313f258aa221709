#!/usr/bin/env bash
# Runs consumer/consumer.py from a folder of its own against pelmora as a
# user installs it, and checks that it loads the libtrellan installed with it.
#   python_consumer_test.sh installed PREFIX PYTHON_DIR LIBDIR VERSION PYTHON
#     pelmora and libtrellan from `cmake --install` into PREFIX
#   python_consumer_test.sh pip SOURCE_DIR WORK_DIR VERSION PYTHON TEST_SERVER
#     `pip install --no-build-isolation SOURCE_DIR` into a new virtual
#     environment (with the system's packages) in WORK_DIR, built in
#     WORK_DIR/pip-build, which is moved away while the consumer runs
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/servers.bash"

case "$1" in
  installed)
    prefix=$2 python_dir=$3 libdir=$4 version=$5 python=$6
    server=$prefix/bin/trellan_test_server
    export PYTHONPATH=$prefix/$python_dir
    expected_library=$prefix/$libdir
    ;;
  pip)
    source_dir=$2 work=$3 version=$4 system_python=$5 server=$6
    rm -rf "$work/venv" "$work/pip-build.moved"
    mkdir -p "$work"
    "$system_python" -m venv --system-site-packages "$work/venv"
    python=$work/venv/bin/python
    # Incremental when the folder is kept from an earlier run.
    TRELLAN_PIP_BUILD_DIR=$work/pip-build "$python" -m pip install -q --no-build-isolation --no-index --no-deps \
      "$source_dir"
    [ "$("$python" -c 'import importlib.metadata as m; print(m.version("pelmora"))')" = "$version" ] || {
      echo "pip installed another version than $version" >&2
      exit 1
    }
    expected_library=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')/pelmora.libs
    ;;
  *) echo "unknown way: $1" >&2; exit 2 ;;
esac

start_server test_server "$server" --lifetime 300
if [ "$1" = pip ]; then
  # Nothing of the build may be needed once installed.
  mv "$work/pip-build" "$work/pip-build.moved"
  trap 'mv "$work/pip-build.moved" "$work/pip-build"; stop_servers' EXIT
fi
# Away from the sources and the build, as a user's program runs.
cd "$SERVERS_FOLDER"
cp "$here/consumer/consumer.py" .
export PYTHONDONTWRITEBYTECODE=1
"$python" consumer.py "$test_server" "$version"
loaded=$("$python" -c 'import pelmora; print(next(l.split()[-1] for l in open("/proc/self/maps") if "libtrellan" in l))')
if [ "$(dirname "$loaded")" != "$(realpath "$expected_library")" ]; then
  echo "pelmora loads $loaded, not the libtrellan in $expected_library" >&2
  exit 1
fi
echo "pelmora loads $loaded"
