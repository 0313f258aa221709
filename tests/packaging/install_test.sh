#!/usr/bin/env bash
# Installs the build into an empty prefix and checks what lands there: the
# exact set of files, the library's versioned SONAME and links, run paths
# that name no build folder, pelmora's run path relative to itself, and the
# test server's --help.
#   install_test.sh BUILD_DIR PREFIX LIBDIR PYTHON_DIR VERSION CXX
# PYTHON_DIR is empty when the build has no pelmora.
set -euo pipefail
build=$1 prefix=$2 libdir=$3 python_dir=$4 version=$5 compiler=$6
major=${version%%.*}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
  echo "$*" >&2
  exit 1
}

# The public headers with the read-record and data-wrapper headers they
# include, and nothing else.
expected=(
  bin/trellan_test_server
  include/trellan/apps/export.h
  include/trellan/apps/read.h
  include/trellan/apps/result_codes.h
  include/trellan/apps/server_query.h
  include/trellan/apps/trellan.h
  include/trellan/apps/trellan_version.h
  include/trellan/apps/version_tag.h
  include/trellan/interfaces/read_event_recorder.h
  include/trellan/interfaces/read_holder.h
  include/trellan/vorn/data_wrappers/array_views.h
  include/trellan/vorn/data_wrappers/data_set.h
  include/trellan/vorn/data_wrappers/data_set_type.h
  include/trellan/vorn/data_wrappers/data_table.h
  include/trellan/vorn/data_wrappers/metadata.h
  include/trellan/vorn/data_wrappers/metadata_value_types.h
  "$libdir/cmake/trellan/trellanConfig.cmake"
  "$libdir/cmake/trellan/trellanConfigVersion.cmake"
  "$libdir/cmake/trellan/trellanTargets-CONFIG.cmake"
  "$libdir/cmake/trellan/trellanTargets.cmake"
  "$libdir/libtrellan.so"
  "$libdir/libtrellan.so.$major"
  "$libdir/libtrellan.so.$version"
  "$libdir/libtrellan_data_wrappers.a"
  "$libdir/pkgconfig/trellan.pc"
)
[ -z "$python_dir" ] || expected+=("$python_dir/pelmora.so")
installed=$(cd "$prefix" && find . ! -type d | sed -e 's|^\./||' \
  -e 's|trellanTargets-[a-z]*\.cmake$|trellanTargets-CONFIG.cmake|' -e 's|/pelmora\.[^/]*\.so$|/pelmora.so|' | LC_ALL=C sort)
difference=$(diff <(printf '%s\n' "${expected[@]}" | LC_ALL=C sort) <(echo "$installed") || true)
[ -z "$difference" ] || fail "installed files differ from the expected set (< missing, > unexpected):"$'\n'"$difference"

# Every public header compiles with nothing but the installed ones.
(cd "$prefix/include/trellan" && printf '#include "%s"\n' apps/*.h) |
  "$compiler" -std=c++17 -fsyntax-only -I "$prefix/include/trellan" -x c++ - ||
  fail "the installed headers do not compile on their own"

library="$prefix/$libdir/libtrellan.so.$version"
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libtrellan.so.$major" ] || fail "SONAME is '$soname', not libtrellan.so.$major"
[ "$(readlink "$prefix/$libdir/libtrellan.so.$major")" = "libtrellan.so.$version" ] || fail "libtrellan.so.$major does not link to the library"
[ "$(readlink "$prefix/$libdir/libtrellan.so")" = "libtrellan.so.$major" ] || fail "libtrellan.so does not link to libtrellan.so.$major"

for binary in "$library" "$prefix/bin/trellan_test_server" "$prefix/$python_dir"/pelmora*.so; do
  [ -e "$binary" ] || continue
  if readelf -d "$binary" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$binary has a run path into the build folder: $(readelf -d "$binary" | grep -E 'R(UN)?PATH')"
  fi
done
if [ -n "$python_dir" ]; then
  to_library=$(realpath -m --relative-to="$prefix/$python_dir" "$prefix/$libdir")
  runpath=$(readelf -d "$prefix/$python_dir"/pelmora*.so | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
  [ "$runpath" = "\$ORIGIN/$to_library" ] || fail "pelmora's run path is '$runpath', not \$ORIGIN/$to_library"
fi

usage=$("$prefix/bin/trellan_test_server" --help) || fail "trellan_test_server --help failed"
grep -q '^usage: trellan_test_server' <<<"$usage" || fail "trellan_test_server --help printed: $usage"
echo "installed into $prefix: $soname, ${#expected[@]} files"
