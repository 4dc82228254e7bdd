#!/usr/bin/env bash
# From a fresh machine: installs the dependencies, builds, and shows what the
# installer does today. The silent install runs inside the test sandbox (a
# private mount namespace with its own /tmp, /var/log, /opt and /etc), so the
# machine is not touched. Needs root for the sandbox part.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
ninja -C build dodaziveva

BIN=$ROOT/build/dodaziveva
echo
echo "== dodaziveva -h"
"$BIN" -h || true

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the sandboxed install is skipped"
  exit 0
fi

echo
echo "== silent install of a generated medium, in the sandbox"
DZV_BINARY=$BIN DZV_SOURCE_DIR=$ROOT tests/e2e/sandbox.sh bash "$ROOT/scripts/demo-install.sh"
