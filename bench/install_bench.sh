#!/usr/bin/env bash
# Whole-command benchmark: the real `dodaziveva install -silent` of a medium
# against `bsdtar -xf` of the same archives one after another.
#
#   bench/install_bench.sh [--binary path/to/dodaziveva] [--mib N] [--files M]
#                          [--runs K] [--kind incompressible|compressible|both]
#
# Generates (once, cached in $DZV_BENCH_CACHE, default /var/tmp/dzv-install-bench)
# a medium per payload kind: the install sample's four packages plus N MiB
# (default 1024) in M members (default 700) of seven .tar.gz archives spread
# over the packages; "incompressible" members are random bytes, "compressible"
# ones word text. Then runs K (default 5) paired iterations, each in a fresh
# test sandbox (tests/e2e/sandbox.sh: install tree and bsdtar output on the
# same tmpfs, the medium on its own file system, warm page cache), alternating
# which of the two goes first, and prints per kind:
#   install / bsdtar   the median of the per-iteration wall-time ratios (goal: at most 1.2),
#                      and of the processor-time ratios (the install with the programs it
#                      runs, against the bsdtar processes)
#   peak memory        the largest peak resident set of the install (goal: under 64 MiB)
# Needs root (the sandbox) and bsdtar.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
bin=$src/build/dodaziveva
mib=1024
files=700
runs=5
kinds=(incompressible compressible)
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) bin=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --kind) [ "$2" = both ] || kinds=("$2"); shift 2 ;;
    *) echo "install_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
cache=${DZV_BENCH_CACHE:-/var/tmp/dzv-install-bench}
[ "$(id -u)" -eq 0 ] || { echo "install_bench.sh: needs root (the test sandbox)" >&2; exit 77; }
command -v bsdtar >/dev/null || { echo "install_bench.sh: bsdtar is not installed" >&2; exit 77; }
[ -x "$bin" ] || { echo "install_bench.sh: $bin is not built" >&2; exit 77; }
bin=$(readlink -f "$bin")

make_medium() {  # kind -> medium directory (generated when missing)
  local kind=$1 medium=$cache/medium-$1-$mib-$files
  if [ ! -f "$medium/.testmedia-stamp" ]; then
    mkdir -p "$cache"
    local desc=$cache/desc-$kind-$mib-$files.json
    python3 "$src/tools/testmedia/mkmedia.py" --desc "$src/tools/testmedia/samples/install.json" \
      --dump-description | python3 -c '
import json, sys
kind, mib, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
d = json.load(sys.stdin)
archives, total = 7, mib * 1024 * 1024
per = max(1, files // archives)
size = total // (archives * per)
pkgs = d["packages"]
for a in range(archives):
    pkg = pkgs[a % len(pkgs)]
    members = [{"path": "bulk%d/d%02d/f%05d.dat" % (a, i % 20, i), "size": size, "file_type": "LIB",
                "content": "random" if kind == "incompressible" else "text"} for i in range(per)]
    pkg["files"].append({"path": "%s/bulk%d.tar.gz" % (pkg["home"], a), "kind": "tar.gz", "members": members})
json.dump(d, sys.stdout)
' "$kind" "$mib" "$files" > "$desc"
    echo "generating a $mib MiB $kind medium ($files files) in $medium ..." >&2
    python3 "$src/tools/testmedia/mkmedia.py" --out "$medium" --desc "$desc" >/dev/null
  fi
  cp "$bin" "$medium/dodaziveva"
  rm -rf "$medium/resources" && cp -r "$src/resources" "$medium/"
  echo "$medium"
}

for kind in "${kinds[@]}"; do
  medium=$(make_medium "$kind")
  cat "$medium"/*/*/*.tar.gz "$medium"/*/*/*/*.tar.gz >/dev/null 2>&1 || true  # warm the page cache
  results=$(mktemp -d "$cache/results.XXXXXX")
  for ((i = 0; i < runs; i++)); do
    order=install-first
    [ $((i % 2)) -eq 1 ] && order=bsdtar-first
    DZV_KEEP_PATHS=$cache "$src/tests/e2e/sandbox.sh" \
      python3 "$here/install_bench.py" "$medium" "$order" "$results/run$i.json"
  done
  python3 - "$kind" "$mib" "$results" <<'PY'
import glob, json, statistics, sys
kind, mib, results = sys.argv[1], sys.argv[2], sys.argv[3]
runs = [json.load(open(p)) for p in sorted(glob.glob(results + "/run*.json"))]
bad = [r for r in runs if r["install_rc"] != 0]
if bad:
    sys.exit("install_bench: %d of %d installs failed (exit %s)" % (len(bad), len(runs), bad[0]["install_rc"]))
ratio = statistics.median(r["install_s"] / r["bsdtar_s"] for r in runs)
cpu = statistics.median(r["install_cpu_s"] / r["bsdtar_cpu_s"] for r in runs)
print("%s, %s MiB: install %.2f s, bsdtar %.2f s (medians of %d paired runs): install / bsdtar = %.2f, "
      "processor time %.2f; install peak memory %.1f MiB" % (
          kind, mib, statistics.median(r["install_s"] for r in runs), statistics.median(r["bsdtar_s"] for r in runs),
          len(runs), ratio, cpu, max(r["install_maxrss_kib"] for r in runs) / 1024.0))
PY
  rm -rf "$results"
done
