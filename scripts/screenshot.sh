#!/usr/bin/env bash
# Makes docs/window.png, the README's picture of the window: scripts/run.sh without a display
# takes the screen of its Xvfb, and the black around the window is cut off.
set -euo pipefail
TOLVANE_ROOT=$(cd "$(dirname "$0")/.." && pwd)
env -u DISPLAY bash "$TOLVANE_ROOT/scripts/run.sh"
convert "$TOLVANE_ROOT/build/screenshot.png" -bordercolor black -border 1 -fuzz 1% -trim +repage \
    -strip +dither -colors 128 "PNG8:$TOLVANE_ROOT/docs/window.png"
identify "$TOLVANE_ROOT/docs/window.png"
