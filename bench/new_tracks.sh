#!/usr/bin/env bash
# Tracks from seeds, raced: for each style and each seed, `vqcontent --new-track` makes
# the track (timed), then 4 expert robots race it headless for 2 laps. Prints one line
# per track (finishers, falls per lap, the fastest and the median lap after the first,
# the first lap, generation time) and a summary per style. A seed whose track cannot be
# made counts as not finished.
#
# usage: bench/new_tracks.sh [--build DIR] [--seeds "1 2 ..."] [--styles "outdoor ..."]
#                            [--robots N] [--laps N]
#
# Run it at low priority (nice bench/new_tracks.sh); 20 seeds of 4 styles take about an
# hour on two cores. Every track is made and raced in a scratch home folder: nothing of
# the user's is touched.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
SEEDS="$(seq -s ' ' 1 20)"
STYLES="outdoor stadium sand clay"
ROBOTS=4
LAPS=2

while (($#)); do
    case "$1" in
    --build) BUILD="$(cd "$2" && pwd)"; shift 2 ;;
    --seeds) SEEDS="$2"; shift 2 ;;
    --styles) STYLES="$2"; shift 2 ;;
    --robots) ROBOTS="$2"; shift 2 ;;
    --laps) LAPS="$2"; shift 2 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "new_tracks: unknown option $1" >&2; exit 2 ;;
    esac
done

BIN="$BUILD/bin/vantorq"
GEN="$BUILD/bin/vqcontent"
for f in "$BIN" "$GEN"; do
    [[ -x "$f" ]] || { echo "new_tracks: $f not found; build first (see README)" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/new_tracks.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

echo "# machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# source: $(git -C "$ROOT" log -1 --format='%h %s' 2>/dev/null | cut -c1-80)"
echo "# $ROBOTS expert robots, $LAPS laps a race"
printf '%-8s %6s %8s %6s %9s %9s %9s %9s %7s\n' style seed finished falls "falls/lap" \
    "best lap" "median" "1st lap" "gen s"

# Lap times in seconds from a results file: per rider, the finish of each lap (gate
# times at the lap-end indices), printed as "first" and the later laps.
lap_times() {
    python3 - "$1" "$2" "$3" <<'PY'
import sys
path, first_len, normal_len = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
lines = open(path).read().split('\n')
firsts, laps = [], []
i = 0
while i < len(lines):
    if lines[i].strip().isdigit():
        n = int(lines[i]); i += 1; t = []
        while len(t) < n and i < len(lines):
            t += [float(x) for x in lines[i].split()]; i += 1
        ends = [t[k] for k in range(first_len - 1, len(t), normal_len) if k < len(t) and t[k] >= 0]
        if ends:
            firsts.append(ends[0])
            laps += [b - a for a, b in zip(ends, ends[1:])]
    else:
        i += 1
laps.sort()
med = laps[len(laps) // 2] if laps else 0
print("%.1f %.1f %.1f" % (laps[0] if laps else 0, med, min(firsts) if firsts else 0))
PY
}

for style in $STYLES; do
    made=0 finished=0 riders=0 falls_total=0 laps_total=0 gen_total=0 gen_max=0
    for seed in $SEEDS; do
        home="$WORK/$style-$seed"
        mkdir -p "$home"
        name="$style$seed"
        start=$(date +%s.%N)
        if ! XDG_DATA_HOME="$home" "$GEN" --new-track "$seed" --style "$style" --name "$name" \
            >"$home/gen.out" 2>"$home/gen.err"; then
            printf '%-8s %6s %8s  %s\n' "$style" "$seed" "0/$ROBOTS" "not made: $(cat "$home/gen.err")"
            riders=$((riders + ROBOTS))
            continue
        fi
        gen=$(echo "$(date +%s.%N) - $start" | bc)
        made=$((made + 1))
        XDG_DATA_HOME="$home" "$BIN" --debug --headless --robots "$ROBOTS" --laps "$LAPS" \
            --skill expert --track "$name" --max-seconds 2400 >"$home/out" 2>"$home/err" || true
        results="$home/Vantorq/results.txt"
        fin=0
        [[ -f "$results" ]] && fin=$(awk -F'|' 'NR > 2 && NF >= 4 && $3 + 0 >= '"$LAPS"' { n++ } END { print n + 0 }' "$results")
        fell=$(grep -c 'auto pilot: [0-9]* fell' "$home/Vantorq/lastlog.txt" || true)
        # The lap sequence lengths from the track's gates as the log states them.
        read -r first_len normal_len < <(sed -n 's/.*first lap has \([0-9]*\) gates, normal lap has \([0-9]*\).*/\1 \2/p' \
            "$home/Vantorq/lastlog.txt" | head -1)
        times="0 0 0"
        [[ -f "$results" && -n "${first_len:-}" ]] && times=$(lap_times "$results" "$first_len" "$normal_len")
        read -r best med first <<<"$times"
        ridden=$((ROBOTS * LAPS))
        printf '%-8s %6s %8s %6d %9.3f %9.1f %9.1f %9.1f %7.1f\n' "$style" "$seed" "$fin/$ROBOTS" \
            "$fell" "$(echo "$fell / $ridden" | bc -l)" "$best" "$med" "$first" "$gen"
        finished=$((finished + fin)) riders=$((riders + ROBOTS))
        falls_total=$((falls_total + fell)) laps_total=$((laps_total + ridden))
        gen_total=$(echo "$gen_total + $gen" | bc)
        gen_max=$(echo "if ($gen > $gen_max) $gen else $gen_max" | bc)
    done
    printf '# %s: %d of %d tracks made, %d of %d riders finished, %.3f falls a lap, generation %.1f s on average, %.1f s at most\n' \
        "$style" "$made" "$(wc -w <<<"$SEEDS")" "$finished" "$riders" \
        "$(echo "if ($laps_total > 0) $falls_total / $laps_total else 0" | bc -l)" \
        "$(echo "if ($made > 0) $gen_total / $made else 0" | bc -l)" "$gen_max"
done
