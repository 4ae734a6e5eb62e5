#!/usr/bin/env bash
# Refreshes the README's picture of the progress window from a headless demo run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/demo.sh" --headless --screenshot "$root/docs/progress-window.png"
