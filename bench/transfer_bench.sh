#!/usr/bin/env bash
# Binary transfer and checksum verification against their baselines.
#
#   bench/transfer_bench.sh [path/to/transfer_bench] [payload MiB] [files]
#
# Generates (once, cached in $DZV_BENCH_CACHE, default /tmp/dzv-transfer-bench)
# a medium whose packages carry PAYLOAD MiB (default 1024) of compressible data
# in FILES members (default 3000) of eight .tar.gz archives, then runs the
# benchmark binary (built with -DDZV_BENCH=ON) on a scratch directory of the
# same file system, and prints:
#   transfer / bsdtar   the transfer step against `bsdtar -xzf` of the same
#                       archives one after another, run in turns; the median
#                       of the per-run ratios (goal: at most 1.2)
#   checkcrc / crc32    the parallel checksum pass against one thread of zlib
#                       crc32 over the same files, warm cache (goal: at most 1.0)
#   read floor          a plain read of the same files, for reference
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bench/transfer_bench}
mib=${2:-1024}
files=${3:-3000}
cache=${DZV_BENCH_CACHE:-/tmp/dzv-transfer-bench}
command -v bsdtar >/dev/null || { echo "transfer_bench.sh: bsdtar is not installed" >&2; exit 77; }
[ -x "$bin" ] || { echo "transfer_bench.sh: $bin not built (-DDZV_BENCH=ON)" >&2; exit 77; }

medium=$cache/medium-$mib-$files
if [ ! -f "$medium/.testmedia-stamp" ]; then
  mkdir -p "$cache"
  desc=$cache/desc-$mib-$files.json
  python3 "$here/../tools/testmedia/mkmedia.py" --dump-description | python3 -c '
import json, sys
mib, files = int(sys.argv[1]), int(sys.argv[2])
d = json.load(sys.stdin)
archives, total = 8, mib * 1024 * 1024
per = files // archives
size = total // (archives * per)
pkgs = d["packages"]
for a in range(archives):
    pkg = pkgs[a % len(pkgs)]
    members = [{"path": "bulk%d/d%02d/f%05d.dat" % (a, i % 40, i), "size": size + (i % 7) * 512,
                "file_type": "LIB"} for i in range(per)]
    pkg["files"].append({"path": "%s/bulk%d.tar.gz" % (pkg["home"], a), "kind": "tar.gz", "members": members})
json.dump(d, sys.stdout)
' "$mib" "$files" > "$desc"
  echo "generating a $mib MiB medium ($files files) in $medium ..." >&2
  python3 "$here/../tools/testmedia/mkmedia.py" --out "$medium" --desc "$desc" >/dev/null
fi

scratch=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
json=$scratch/result.json
DZV_BENCH_MEDIUM=$medium DZV_BENCH_WORK=$scratch "$bin" --benchmark_out="$json" --benchmark_out_format=json >&2
python3 - "$json" <<'PY'
import json, sys
r = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
t = lambda n: r[n]["real_time"]
p = r["BM_TransferVsBsdtar"]
print("transfer %.0f ms, bsdtar %.0f ms (medians of %d paired runs): transfer / bsdtar = %.2f, "
      "processor time %.2f" % (p["transfer_ms"], p["bsdtar_ms"], p["iterations"], p["ratio"], p["cpu_ratio"]))
print("checkcrc %.0f ms, crc32 %.0f ms, read %.0f ms: checkcrc / crc32 = %.2f, crc32 / read = %.2f" % (
      t("BM_CheckcrcParallel"), t("BM_Crc32SingleThread"), t("BM_PlainRead"),
      t("BM_CheckcrcParallel") / t("BM_Crc32SingleThread"), t("BM_Crc32SingleThread") / t("BM_PlainRead")))
PY
