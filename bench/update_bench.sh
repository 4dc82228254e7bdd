#!/usr/bin/env bash
# Installing an update that replaces 1 GiB of files, against a plain `cp` of
# the same bytes on the same file system (goal: at most 1.5 times the cp).
#
#   bench/update_bench.sh [--tool build/tests/updates/patchtool/dzv_patchtool] [--dir DIR]
#                         [--mib 1024] [--files 256] [--runs 5]
#
# The update install (the patch engine through dzv_patchtool: journal, backups
# linked into the update directory, each new file written to a temporary name,
# its checksum taken and renamed into place (the journal's own small files are
# fsynced, the binaries are not, as in the install's transfer), ledger, records and
# history) and `cp -r` of the update's files into a fresh directory run in
# turns on warm caches; each run gets a fresh copy of the old install tree
# (not timed). Prints the median of the per-run ratios.
set -euo pipefail
TOOL=build/tests/updates/patchtool/dzv_patchtool
DIR=""
MIB=1024
FILES=256
RUNS=5
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) TOOL=$2; shift 2 ;;
    --dir) DIR=$2; shift 2 ;;
    --mib) MIB=$2; shift 2 ;;
    --files) FILES=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
TOOL=$(realpath "$TOOL")
[ -x "$TOOL" ] || { echo "no patch tool at $TOOL (build dzv_patchtool)" >&2; exit 2; }
WORK=$(mktemp -d "${DIR:-${TMPDIR:-/var/tmp}}/dzv-update-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PER_KIB=$(( MIB * 1024 / FILES ))
echo "work directory $WORK ($(df -T "$WORK" | awk 'NR==2 {print $2}')), $FILES files of $PER_KIB KiB"

mkdir -p "$WORK/old/Base" "$WORK/upd/bin" "$WORK/upd/Config" "$WORK/reg/Orvane/Instance001/Installer/Subsystems/1002"
echo "sPKGNAME core" > "$WORK/reg/Orvane/Instance001/Installer/Subsystems/1002/.properties"
echo "NAME=Linux_X64_77" > "$WORK/upd/Config/update.ini"
echo "<UpdateMap/>" > "$WORK/upd/Config/UpdateFileInstallMap.xml"
: > "$WORK/upd/files.txt"
for i in $(seq 1 "$FILES"); do
  head -c "${PER_KIB}K" /dev/urandom > "$WORK/old/Base/f$i.so"
  head -c "${PER_KIB}K" /dev/urandom > "$WORK/upd/bin/f$i.so"
  echo "bin/f$i.so OvHomeDir/Base f$i.so" >> "$WORK/upd/files.txt"
done
cat "$WORK"/upd/bin/* > /dev/null

# Wall and processor time (user + system) of one command: "<wall> <cpu>".
timed() {
  local out=$WORK/time.txt
  /usr/bin/time -f "%e %U %S" -o "$out" "$@"
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$out"
}
ratios=()
cpu_ratios=()
for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/inst" "$WORK/inst.log" "$WORK/cp" "$WORK/reg/Orvane/Instance001/Updates" \
         "$WORK/reg/Orvane/Instance001/UpdateBinTransactions"
  cp -a "$WORK/old" "$WORK/inst"
  sync
  if [ $((run % 2)) -eq 1 ]; then
    read -r cpt cpc < <(timed cp -r "$WORK/upd/bin" "$WORK/cp")
    read -r upt upc < <(timed "$TOOL" install "$WORK/inst" "$WORK/upd" Linux_X64_77 SP24_77 "$WORK/reg" 1002)
  else
    read -r upt upc < <(timed "$TOOL" install "$WORK/inst" "$WORK/upd" Linux_X64_77 SP24_77 "$WORK/reg" 1002)
    read -r cpt cpc < <(timed cp -r "$WORK/upd/bin" "$WORK/cp")
  fi
  cmp -s "$WORK/inst/Base/f1.so" "$WORK/upd/bin/f1.so" || { echo "the update did not land" >&2; exit 1; }
  cmp -s "$WORK/inst/Updates/Linux_X64_77/Base/f1.so" "$WORK/old/Base/f1.so" || { echo "no backup" >&2; exit 1; }
  r=$(python3 -c "print('%.2f' % ($upt/$cpt))")
  rc=$(python3 -c "print('%.2f' % ($upc/max($cpc, 0.001)))")
  ratios+=("$r")
  cpu_ratios+=("$rc")
  printf 'run %d: update install %.2fs (cpu %.2fs), cp %.2fs (cpu %.2fs), wall ratio %s, cpu ratio %s (load %s)\n' \
    "$run" "$upt" "$upc" "$cpt" "$cpc" "$r" "$rc" "$(cut -d' ' -f1 /proc/loadavg)"
  sync
done
python3 -c "import statistics,sys; print('median processor-time ratio update install / cp: %.2f' % statistics.median(map(float, sys.argv[1:])))" "${cpu_ratios[@]}"
python3 -c "import statistics,sys; print('median wall-time ratio update install / cp: %.2f (goal at most 1.5)' % statistics.median(map(float, sys.argv[1:])))" "${ratios[@]}"
