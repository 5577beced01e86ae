#!/usr/bin/env bash
# Mounts or unmounts the small volumes that tests fill, tmpfs inside the build
# tree (mounting needs root): 16 MiB for the extraction tests and for the
# install run tests, 1 MiB for the download tests and for the install run's
# look at the archive's tail, 16 MiB for the silent install.
# Usage: small_volumes.sh mount|unmount BUILD_DIR
set -euo pipefail
action=$1 root="$2/testenv/small-volumes"
volumes=(extract:16m install:16m download:1m room:1m silent:16m)

unmount() {
  local volume=$1
  mountpoint -q "$volume" || return 0
  # A Wine process that has just ended may still hold a folder there.
  for _ in $(seq 20); do
    umount "$volume" 2>/dev/null && return 0
    sleep 0.5
  done
  umount "$volume"
}

for entry in "${volumes[@]}"; do
  volume="$root/${entry%:*}" size=${entry#*:}
  case $action in
    mount) mkdir -p "$volume" && unmount "$volume" && mount -t tmpfs -o "size=$size" tmpfs "$volume" ;;
    unmount) unmount "$volume" ;;
    *) echo "usage: small_volumes.sh mount|unmount BUILD_DIR" >&2; exit 2 ;;
  esac
done
