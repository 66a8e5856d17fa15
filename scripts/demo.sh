#!/usr/bin/env bash
# Builds the tool and shows its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
echo "The tool and its local server are still being built; this command only builds for now."
