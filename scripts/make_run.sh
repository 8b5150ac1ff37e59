#!/usr/bin/env bash
# Starts the door in local mode on a scratch copy of sample/, so that the
# index.dat it creates and any node message files stay out of the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch="$root/scratch"
mkdir -p "$scratch"
cp "$root"/sample/* "$scratch"/
rm -f "$scratch/index.dat"
cd "$scratch"
exec "$root/build/quenderby" /L "$@"
