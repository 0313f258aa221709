#!/usr/bin/env bash
# Fails when libtrellan exports a dynamic symbol outside its apps:: interface,
# or one of the private members of its exported classes, or leaves out one of
# its callback setters.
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
# The setters of callbacks name std:: types in their signatures, which a
# narrower version script would easily leave out: they stay exported.
for required in 'apps::Trellan::set_state_change_handler(std::function<' \
                'apps::Trellan::set_interruption_check(std::function<bool ()>)'; do
  if ! grep -qF "$required" <<<"$symbols"; then
    echo "$library does not export $required..." >&2
    exit 1
  fi
done
echo "$(wc -l <<<"$symbols") symbols, all of the apps:: interface"
