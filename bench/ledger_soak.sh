#!/bin/sh
# The host's memory over a long run of the ledger load: RSS when the load starts and after
# ten minutes of it (and at each minute between), then after a short idle.
#   bench/ledger_soak.sh build/palimar-uihost [seconds, default 600] [callers, default 50]
set -eu
host=${1:?usage: ledger_soak.sh path/to/palimar-uihost [seconds] [callers]}
seconds=${2:-600}
callers=${3:-50}
exec python3 "$(dirname "$0")/ledger_load.py" --host "$host" --seconds "$seconds" \
  --callers "$callers" --rss-every 60 --idle 10
