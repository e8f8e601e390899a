#!/usr/bin/env bash
# Rehearses the README's two commands on a fresh Debian 12 machine: makes a
# clean Debian 12 root with mmdebstrap (the packages of a new server, no
# compiler), puts the committed tree (git HEAD) in it and runs the two commands
# of the README's first code block in a chroot, exactly as written, timing each.
# The demonstration started by the first command gets "0" (leave) on its input.
#
#   sudo tools/rehearse_fresh_debian.sh [ROOT]     (default ROOT: /var/tmp/tarvex-rehearsal)
#
# Needs root and mmdebstrap (apt-get install mmdebstrap). Not run by .ci/run: a
# full build and test run in the chroot takes an hour or more on two cores.
# Exits 0 when both commands succeeded.
set -euo pipefail

# The whole run is one function, read before it starts: the script may be
# edited while a rehearsal (an hour or more) runs.
main() {
  repo="$(cd "$(dirname "$0")/.." && pwd)"
  root="${1:-/var/tmp/tarvex-rehearsal}"

  if [[ "$(id -u)" -ne 0 ]]; then
    echo "rehearse: must run as root (chroot, mounts)" >&2
    exit 1
  fi
  command -v mmdebstrap >/dev/null || {
    echo "rehearse: needs mmdebstrap (apt-get install mmdebstrap)" >&2
    exit 1
  }

  # The README's two commands: the lines of its first ```sh block.
  mapfile -t commands < <(awk '/^```sh$/ {inside = 1; next} inside && /^```$/ {exit} inside' "$repo/README.md")
  if ((${#commands[@]} != 2)); then
    echo "rehearse: expected two commands in the README's first sh block, found ${#commands[@]}" >&2
    exit 1
  fi

  mounted=()
  cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  }
  trap cleanup EXIT
  mount_in_root() { # mount_in_root TARGET MOUNT-ARGS...
    mkdir -p "$root/$1"
    mount "${@:2}" "$root/$1"
    mounted+=("$root/$1")
  }

  stamp() { date -u +%H:%M:%S; }
  echo "rehearse $(stamp): making a clean Debian 12 root in $root"
  # Mounts left by an interrupted run go first, so that removing the old root
  # can never reach into the host's /dev or /proc.
  # (grep finds none on a clean machine: that is not a failure.)
  { grep -o " $root/[^ ]*" /proc/mounts || true; } | sort -r | while read -r mount_point; do
    umount -l "$mount_point" || true
  done
  rm -rf --one-file-system "$root"
  start=$SECONDS
  mmdebstrap --variant=important bookworm "$root" >/dev/null
  echo "rehearse $(stamp): root made in $((SECONDS - start)) s; $(chroot "$root" dpkg-query -W | wc -l) packages," \
    "cmake: $(chroot "$root" sh -c 'command -v cmake || echo absent'), g++: $(chroot "$root" sh -c 'command -v g++ || echo absent')"

  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount_in_root proc -t proc proc
  mount_in_root sys -t sysfs sys
  mount_in_root dev --rbind /dev
  mkdir -p "$root/root/tarvex"
  git -C "$repo" archive HEAD | tar -x -C "$root/root/tarvex"
  echo "rehearse $(stamp): tree of commit $(git -C "$repo" rev-parse --short HEAD) in /root/tarvex"

  failed=0
  for i in 0 1; do
    echo "rehearse $(stamp): command $((i + 1)): ${commands[i]}"
    start=$SECONDS
    status=0
    printf '0\n' | chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "cd /root/tarvex && ${commands[i]}" || status=$?
    elapsed=$((SECONDS - start))
    echo "rehearse $(stamp): command $((i + 1)) exited $status after $((elapsed / 60)) min $((elapsed % 60)) s"
    ((status == 0)) || failed=1
  done
  if ((failed)); then
    echo "rehearse: a command failed"
    exit 1
  fi
  echo "rehearse: both README commands succeeded in a clean Debian 12 root"
}

main "$@"
exit
