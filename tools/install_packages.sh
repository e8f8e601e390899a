#!/usr/bin/env bash
# Installs the Debian packages the project needs and the machine lacks.
#   tools/install_packages.sh demo   what building and running tq9wdemo and the tarvex tool need
#   tools/install_packages.sh        everything: tests, peer tools, benchmarks, fuzzing
# Silent when nothing is missing. Installs as root, or through sudo otherwise.
# The package lists are refreshed only when an install fails, so a machine
# whose lists are current is never made to fetch them.
set -euo pipefail

demo_packages=(cmake ninja-build g++ libncurses-dev libsqlite3-dev libxxhash-dev)
all_packages=("${demo_packages[@]}" libgtest-dev libbenchmark-dev liblmdb-dev
  python3-dbfread python3-dbf libdbd-xbase-perl shapelib python3-pyshp tmux clang libclang-rt-dev locales pkg-config
  python3-dev python3-pybind11 python3-pytest python3-venv python3-setuptools python3-pandas)

case "${1:-all}" in
  demo) packages=("${demo_packages[@]}") ;;
  all) packages=("${all_packages[@]}") ;;
  *)
    echo "usage: $0 [demo|all]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
((${#missing[@]} > 0)) || exit 0

sudo=()
if [[ "$(id -u)" -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install_packages: missing ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "install_packages: installing ${missing[*]}"
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
install=("${apt[@]}" install -y -q --no-install-recommends "${missing[@]}")
# Standard input stays with the caller (the demo reads it after this script).
if ! "${install[@]}" </dev/null; then
  "${apt[@]}" update -q </dev/null
  "${install[@]}" </dev/null
fi
