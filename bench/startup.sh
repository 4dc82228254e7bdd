#!/usr/bin/env bash
# Whole-command start-up time: `dodaziveva -h` (facts, log set-up, option
# parsing, help text), measured with hyperfine. Prints mean and min.
#
#   bench/startup.sh [path/to/dodaziveva]
set -euo pipefail

bin=${1:-${DZV_BINARY:-$(dirname "$0")/../build/dodaziveva}}
bin=$(readlink -f "$bin")
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is not installed" >&2; exit 77; }

# The run directory gets a Temp folder at start: use a scratch one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
json="$work/result.json"
(cd "$work" && hyperfine --shell=none --warmup 20 --runs 300 --export-json "$json" "$bin -h" >/dev/null)
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("dodaziveva -h: mean %.3f ms, min %.3f ms (%d runs)" % (r["mean"] * 1e3, r["min"] * 1e3, len(r["times"])))
PY
