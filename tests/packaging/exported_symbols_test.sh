#!/usr/bin/env bash
# Fails when libtrellan exports a dynamic symbol outside its apps:: interface,
# or one of the private members of its exported classes.
#   exported_symbols_test.sh LIBRARY
# The toolchain adds no symbol of its own to the table (no _init, _fini or
# version nodes: the version script is anonymous), so none is allowed for.
set -euo pipefail
library=$1

symbols=$(nm -D --defined-only -C "$library" | cut -d' ' -f3-)
if [ -z "$symbols" ]; then
  echo "$library exports nothing" >&2
  exit 1
fi
outside=$(grep -v '^apps::' <<<"$symbols" || true)
private=$(grep -E 'KitDefinitionImpl|^apps::Read::(holder|release_readholder)\(|^apps::Read::Read\(std::unique_ptr' <<<"$symbols" || true)
if [ -n "$outside$private" ]; then
  echo "$library exports symbols outside its interface:" >&2
  printf '%s\n' "$outside" "$private" | grep . >&2
  exit 1
fi
echo "$(wc -l <<<"$symbols") symbols, all of the apps:: interface"
