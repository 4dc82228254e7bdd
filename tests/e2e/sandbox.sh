#!/usr/bin/env bash
# Runs a command inside private mount and PID namespaces where /tmp, /var/tmp, /var/log and /opt
# are fresh tmpfs mounts and /etc, /usr and /root are overlays whose upper layers live on tmpfs.
# Nothing the command writes there reaches the machine. Needs root.
#
#   tests/e2e/sandbox.sh <command> [args...]
#
# Paths of the caller that lie under a hidden directory (for example a clone of
# the project under /tmp) are bound back into the sandbox at the same place.
set -euo pipefail

if [ "${DZV_SANDBOX_INNER:-}" != "1" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "sandbox: needs root (private mount namespace)" >&2
    exit 77
  fi
  # A private PID namespace too: the installer lists and signals the processes
  # running from its install directory, and end-to-end tests running side by
  # side use the same paths; each sees only its own processes.
  exec env DZV_SANDBOX_INNER=1 unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    -- "$0" "$@"
fi

keep=()
for p in "$PWD" "${DZV_BINARY:-}" "${DZV_SOURCE_DIR:-}" "${DZV_KEEP_PATHS:-}"; do
  [ -n "$p" ] || continue
  p=$(readlink -f "$p")
  [ -d "$p" ] || p=$(dirname "$p")
  keep+=("$p")
done

# Hold the kept directories open so they can be bound back after the mounts hide them.
fdn=20
declare -A held
for p in "${keep[@]}"; do
  case "$p" in
    /tmp|/tmp/*|/var/tmp|/var/tmp/*|/var/log|/var/log/*|/opt|/opt/*|/etc|/etc/*)
      eval "exec ${fdn}<\"\$p\""
      held[$p]=$fdn
      fdn=$((fdn + 1))
      ;;
  esac
done

mount -t tmpfs -o mode=1777 dzv-tmp /tmp
mkdir -p /var/tmp
mount -t tmpfs -o mode=1777 dzv-vartmp /var/tmp
mkdir -p /var/log /opt
mount -t tmpfs -o mode=0755 dzv-varlog /var/log
mount -t tmpfs -o mode=0755 dzv-opt /opt
mkdir -p /tmp/.dzv-etc
mount -t tmpfs -o mode=0700 dzv-etc /tmp/.dzv-etc
mkdir -p /tmp/.dzv-etc/upper /tmp/.dzv-etc/work
mount -t overlay dzv-etc-overlay -o lowerdir=/etc,upperdir=/tmp/.dzv-etc/upper,workdir=/tmp/.dzv-etc/work /etc
# The system's command directories and root's home get overlays too: an install
# puts the product's tools into /usr/bin or /usr/sbin and may touch ~/.profile.
for d in usr root; do
  mkdir -p "/tmp/.dzv-etc/$d-upper" "/tmp/.dzv-etc/$d-work"
  mount -t overlay "dzv-$d-overlay" -o "lowerdir=/$d,upperdir=/tmp/.dzv-etc/$d-upper,workdir=/tmp/.dzv-etc/$d-work" "/$d"
done

for p in "${!held[@]}"; do
  mkdir -p "$p"
  mount --no-canonicalize --bind "/proc/self/fd/${held[$p]}" "$p"
done

export DZV_SANDBOX=1
# The first process of the namespace reaps what killed runs leave behind.
"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
exit "$status"
