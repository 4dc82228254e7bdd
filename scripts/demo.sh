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
echo "== silent install in the sandbox"
DZV_BINARY=$BIN DZV_SOURCE_DIR=$ROOT tests/e2e/sandbox.sh bash -c '
  set -u
  inst=$(mktemp -d /tmp/dzv-demo-installer.XXXX)
  cp "$DZV_BINARY" "$inst/dodaziveva"
  cp -r "$DZV_SOURCE_DIR/resources" "$inst/" 2>/dev/null || true
  cd "$inst"
  echo "\$ NL_MEDIA_DIR=$inst dodaziveva install -silent"
  set +e
  NL_MEDIA_DIR=$inst ./dodaziveva install -silent
  rc=$?
  set -e
  echo "exit status: $rc"
  log=$(ls -d /var/log/.ovsetup/logs/*/ 2>/dev/null | head -1)
  echo
  echo "== install log (${log}install.log)"
  cat "${log}install.log" 2>/dev/null | tail -20
'
