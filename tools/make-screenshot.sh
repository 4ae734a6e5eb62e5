#!/usr/bin/env bash
# Refreshes the README's picture of the progress window from a headless demo run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# In English, whatever the language of the desktop.
env -u LANGUAGE LC_ALL=C.UTF-8 "$root/tools/demo.sh" --headless --screenshot "$root/docs/progress-window.png"
