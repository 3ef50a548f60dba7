#!/usr/bin/env bash
# Races the robots headless on each default track at each skill and reports how they
# ride: finishers, laps ridden, falls per lap, robots that went 10 s without progress,
# the best and the median lap (laps after the first) and the spread at the finish.
#
#   tools/robot_report.sh [ROBOTS] [LAPS]      (defaults: 8 robots, 3 laps)
#
# Uses build/bin/vantorq and a scratch home folder per race; the program's own data
# folder is read, nothing of the user's is touched.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$ROOT/build/bin/vantorq"
ROBOTS="${1:-8}"
LAPS="${2:-3}"
[[ -x "$BIN" ]] || { echo "robot_report: build the program first ($BIN)" >&2; exit 1; }
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT

printf '%-11s %-8s %9s %5s %6s %9s %6s %9s %9s %8s\n' track skill finishers laps falls \
    "falls/lap" stuck "best lap" "median" spread
for track in rabbithill duneside; do
    for skill in novice amateur expert; do
        home="$SCRATCH/$track-$skill"
        mkdir -p "$home"
        XDG_DATA_HOME="$home" "$BIN" --debug --headless --robots "$ROBOTS" --laps "$LAPS" \
            --track "$track" --skill "$skill" --max-seconds 3000 >"$home/out" 2>"$home/err"
        falls=$(grep -c 'auto pilot: [0-9]* fell' "$home/Vantorq/lastlog.txt" || true)
        stuck=$(grep -c 'auto pilot: [0-9]* stuck' "$home/Vantorq/lastlog.txt" || true)
        # The results: rider rows up to the first empty line, then per rider its gate
        # times, a line per lap ending with the lap's finish time.
        tr -d '\r' <"$home/out" | awk -v track="$track" -v skill="$skill" -v falls="$falls" \
            -v stuck="$stuck" '
            function secs(t,  p) { split(t, p, ":"); return p[1] * 60 + p[2] }
            NR <= 2 { next }
            phase == 0 && /\|/ { split($0, f, "|"); rows++; total[rows] = secs(f[4]); laps += f[3]; next }
            phase == 0 { phase = 1; next }
            phase == 1 && /^[0-9]+$/ { last = -1; next }
            phase == 1 && NF > 0 && $1 !~ /^simulated/ {
                end = $NF; if (last >= 0) { n++; lap[n] = end - last } last = end; next }
            END {
                best = 0; for (i = 1; i <= n; i++) if (best == 0 || lap[i] < best) best = lap[i]
                # median by insertion sort (a few hundred laps at most)
                for (i = 2; i <= n; i++) { v = lap[i]; j = i - 1
                    while (j >= 1 && lap[j] > v) { lap[j + 1] = lap[j]; j-- } lap[j + 1] = v }
                med = n ? (n % 2 ? lap[(n + 1) / 2] : (lap[n / 2] + lap[n / 2 + 1]) / 2) : 0
                lo = total[1]; hi = total[1]
                for (i = 2; i <= rows; i++) { if (total[i] < lo) lo = total[i]; if (total[i] > hi) hi = total[i] }
                printf "%-11s %-8s %9d %5d %6d %9.2f %6d %8.1fs %8.1fs %7.1fs\n", track, skill,
                    rows, laps, falls, laps ? falls / laps : 0, stuck, best, med, hi - lo }'
    done
done
