#!/usr/bin/env bash
# Takes the README's screenshots into docs/ (or the given folder): the chip on a desktop under
# Xvfb with openbox, with and without a compositor. Builds what it needs first.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$top/build
out=$(realpath -m "${1:-$top/docs}")
mkdir -p "$out"
"$top/scripts/deps.sh" test png
"$top/scripts/build.sh"
"$build_dir/tests/tools/readme-screenshot" "$build_dir/app/crunchlet" "$out"
# The rig writes plain uncompressed PNGs; squeeze them for the repository.
for f in "$out"/screenshot-composited.png "$out"/screenshot-plain.png; do
    convert "$f" -define png:compression-level=9 "$f"
done
