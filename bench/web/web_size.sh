#!/usr/bin/env bash
# The web player's download: each file of the player as served and gzipped (-9), and the
# engine (.wasm + .js) together.   bench/web/web_size.sh [PLAYER_DIR]   (default build/web-player)
set -euo pipefail
dir=${1:-"$(dirname "$0")/../../build/web-player"}
engine=0
for f in pictutor-engine.wasm pictutor-engine.js pictutor.js index.html machine-fonts.bin; do
  [ -f "$dir/$f" ] || { echo "no $dir/$f" >&2; exit 1; }
  raw=$(stat -c %s "$dir/$f")
  gz=$(gzip -9 -c "$dir/$f" | wc -c)
  printf '%-22s %9d bytes, gzipped %8d\n' "$f" "$raw" "$gz"
  case $f in pictutor-engine.*) engine=$((engine + gz)) ;; esac
done
awk -v b="$engine" 'BEGIN { printf "engine (.wasm + .js) gzipped: %d bytes (%.1f KB)\n", b, b / 1024 }'
