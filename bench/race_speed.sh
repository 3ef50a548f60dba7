#!/usr/bin/env bash
# Headless race speed on the track "rabbithill": races of 1, 10 and 40 robots, each run
# a few times, printing for the best run of each the simulated time, the wall time of the
# race loop and of the whole process, the real-time multiples, the start-up time to the
# first race step, the track load time and the peak memory. With --torcs the open racing
# simulator TORCS (Debian package "torcs", installed when missing) races robot cars on
# g-track-1 in its results-only mode with the same numbers of cars, and its multiples are
# printed beside ours.
#
# The CPU time of the whole process (user + system) is printed beside its wall time: with
# --threads 2 the race costs more CPU for less wall time.
#
# usage: bench/race_speed.sh [--build DIR] [--riders "1 10 40"] [--laps N] [--runs N]
#                            [--max-seconds S] [--threads N] [--torcs] [--torcs-laps N]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
RIDERS="1 10 40"
LAPS=1
RUNS=3
MAX_SECONDS=900
TORCS=0
TORCS_LAPS=2
THREADS="" # the program's default

while (($#)); do
    case "$1" in
    --build) BUILD="$(cd "$2" && pwd)"; shift 2 ;;
    --riders) RIDERS="$2"; shift 2 ;;
    --laps) LAPS="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --max-seconds) MAX_SECONDS="$2"; shift 2 ;;
    --threads) THREADS="$2"; shift 2 ;;
    --torcs) TORCS=1; shift ;;
    --torcs-laps) TORCS_LAPS="$2"; shift 2 ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "race_speed: unknown option $1" >&2; exit 2 ;;
    esac
done

BIN="$BUILD/bin/vantorq"
if [[ ! -x "$BIN" ]]; then
    echo "race_speed: $BIN not found; build first (see README)" >&2
    exit 1
fi
TIME=/usr/bin/time
if [[ ! -x "$TIME" ]]; then
    echo "race_speed: $TIME (Debian package \"time\") is needed for the peak memory" >&2
    exit 1
fi

WORK="$(mktemp -d /tmp/race_speed.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

sudo_cmd() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

echo "# machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread|CPU max MHz|L2|L3)' | sed 's/  */ /g'
echo "# load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# program: $BIN${THREADS:+ --threads $THREADS}"
echo "# source: $(git -C "$BUILD/.." log -1 --format='%h %s' 2>/dev/null | cut -c1-80)"
echo

# One headless race of $1 robots; prints "simulated loop_wall multiple process_wall
# startup trackload peak_kib process_cpu" or nothing when the race gave no summary.
vq_race() {
    local n=$1 home="$WORK/home.$1"
    rm -rf "$home"
    mkdir -p "$home"
    XDG_DATA_HOME="$home" "$TIME" -f '%e %M %U %S' -o "$WORK/time" "$BIN" --headless --robots "$n" \
        --laps "$LAPS" --track rabbithill --max-seconds "$MAX_SECONDS" ${THREADS:+--threads "$THREADS"} \
        >"$WORK/out" 2>"$WORK/err" || true
    local summary startup
    summary=$(grep -E '^simulated .* real time' "$WORK/out" | tail -1 || true)
    startup=$(grep -E '^start-up ' "$WORK/err" | tail -1 || true)
    [[ -n "$summary" ]] || { sed 's/^/  vantorq: /' "$WORK/err" >&2; return; }
    read -r wall kib user sys < <(tail -1 "$WORK/time")
    awk -v s="$summary" -v u="$startup" -v wall="$wall" -v kib="$kib" -v cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" 'BEGIN {
        split(s, a, " ");          # simulated X s in W s (Mx real time), ...
        sim = a[2]; loop = a[5];
        split(u, b, " ");          # start-up A s to the first race step, track load B s
        printf "%s %s %.1f %s %s %s %s %s\n", sim, loop, (loop > 0 ? sim / loop : 0), wall,
               (b[2] == "" ? "-" : b[2]), (b[11] == "" ? "-" : b[11]), kib, cpu }'
}

# best_of RACE N FIELD max|min: runs "RACE N" $RUNS times and prints the output line whose
# FIELD-th number is the highest (max) or lowest (min); nothing when every run failed.
best_of() {
    local race=$1 n=$2 field=$3 dir=$4 best="" line r
    for ((r = 0; r < RUNS; ++r)); do
        line=$("$race" "$n")
        [[ -n "$line" ]] || continue
        if [[ -z "$best" ]] || awk -v a="$line" -v b="$best" -v f="$field" -v d="$dir" \
            'BEGIN { split(a, x, " "); split(b, y, " ");
                     exit !(d == "max" ? x[f] + 0 > y[f] + 0 : x[f] + 0 < y[f] + 0) }'; then
            best="$line"
        fi
    done
    printf '%s' "$best"
}

printf '%-8s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n' riders sim_s loop_s x_real proc_s x_proc \
    cpu_s startup_s track_s peak_MiB
declare -A OURS
for n in $RIDERS; do
    best=$(best_of vq_race "$n" 3 max) # the highest multiple over the race loop
    if [[ -z "$best" ]]; then
        printf '%-8s %9s\n' "$n" "failed"
        continue
    fi
    read -r sim loop mult wall startup track kib cpu <<<"$best"
    xproc=$(awk -v s="$sim" -v w="$wall" 'BEGIN { printf "%.1f", (w > 0 ? s / w : 0) }')
    mib=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
    OURS[$n]="$mult $xproc"
    printf '%-8s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n' "$n" "$sim" "$loop" "$mult" "$wall" "$xproc" \
        "$cpu" "$startup" "$track" "$mib"
done
echo "(best of $RUNS runs of $LAPS lap(s) each; x_real = simulated / race-loop wall time,"
echo " x_proc = simulated / whole-process wall time; cpu = the whole process's user + system"
echo " time; peak = maximum resident set size)"

((TORCS)) || exit 0

# ---- TORCS beside it ----
TORCS_BIN=/usr/games/torcs
if [[ ! -x "$TORCS_BIN" ]]; then
    echo "race_speed: installing torcs" >&2
    sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive sudo_cmd apt-get install -y -qq torcs >/dev/null
fi

# A race file of $1 robot cars on g-track-1, results only: cars 1-10 by berniw, 11-20 by
# inferno, 21-30 by lliaw, 31-40 by tita (each module has drivers 1 to 10).
torcs_race_file() {
    local n=$1 k
    cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE params SYSTEM "params.dtd">
<params name="Speed Race" type="param" mode="mw">
  <section name="Header">
    <attstr name="name" val="Speed Race"/>
    <attstr name="description" val="Speed Race"/>
    <attnum name="priority" val="10"/>
  </section>
  <section name="Tracks">
    <attnum name="maximum number" val="1"/>
    <section name="1">
      <attstr name="name" val="g-track-1"/>
      <attstr name="category" val="road"/>
    </section>
  </section>
  <section name="Races">
    <section name="1"><attstr name="name" val="Race"/></section>
  </section>
  <section name="Race">
    <attnum name="distance" val="0"/>
    <attstr name="type" val="race"/>
    <attstr name="starting order" val="drivers list"/>
    <attstr name="restart" val="yes"/>
    <attstr name="display mode" val="results only"/>
    <attnum name="laps" val="$TORCS_LAPS"/>
  </section>
  <section name="Drivers">
    <attnum name="maximum number" val="40"/>
    <attnum name="focused idx" val="0"/>
EOF
    local modules=(berniw inferno lliaw tita)
    for ((k = 0; k < n; ++k)); do
        printf '    <section name="%d"><attnum name="idx" val="%d"/><attstr name="module" val="%s"/></section>\n' \
            $((k + 1)) $((k % 10 + 1)) "${modules[k / 10]}"
    done
    echo '  </section>'
    echo '</params>'
}

# One TORCS race of $1 cars; prints "simulated process_wall lap_multiple peak_kib":
# simulated = the last finisher's time, lap_multiple = the leader's last lap in
# simulated time over the wall time between the leader's lap reports (start-up excluded).
torcs_race() {
    local n=$1 home="$WORK/torcs.$1"
    rm -rf "$home"
    mkdir -p "$home"
    torcs_race_file "$n" >"$home/race.xml"
    (
        export HOME="$home"
        cd "$home"
        "$TIME" -f '%e %M' -o "$WORK/ttime" stdbuf -oL "$TORCS_BIN" -r "$home/race.xml" 2>&1 |
            while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done
    ) >"$WORK/tout" || true
    local results
    results=$(find "$home/.torcs/results" -name 'results-*.xml' 2>/dev/null | head -1)
    [[ -n "$results" ]] || { sed 's/^/  torcs: /' "$WORK/tout" | tail -5 >&2; return; }
    local sim
    sim=$(grep -o 'name="time" val="[0-9.e+]*"' "$results" | grep -o '[0-9.e+]*"$' | tr -d '"' |
        sort -g | tail -1)
    read -r wall kib < <(tail -1 "$WORK/ttime")
    awk -v sim="$sim" -v wall="$wall" -v kib="$kib" '
        / Sim Time: / { t[++k] = $1; for (i = 1; i <= NF; ++i) if ($i == "Time:") s[k] = $(i + 1) }
        END {
            lap = (k >= 2 && t[k] > t[k - 1]) ? (s[k] - s[k - 1]) / (t[k] - t[k - 1]) : 0;
            printf "%s %s %.1f %s\n", sim, wall, lap, kib }' "$WORK/tout"
}

echo
echo "# TORCS $(dpkg-query -W -f='${Version}' torcs 2>/dev/null), g-track-1, $TORCS_LAPS laps, results only"
printf '%-8s %9s %9s %9s %9s %9s   %s\n' cars sim_s proc_s x_proc x_lap peak_MiB \
    "vantorq x_real / x_proc"
for n in $RIDERS; do
    best=$(best_of torcs_race "$n" 2 min) # the shortest process time
    if [[ -z "$best" ]]; then
        printf '%-8s %9s\n' "$n" "failed"
        continue
    fi
    read -r sim wall lap kib <<<"$best"
    xproc=$(awk -v s="$sim" -v w="$wall" 'BEGIN { printf "%.1f", (w > 0 ? s / w : 0) }')
    mib=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
    ours=${OURS[$n]:-"- -"}
    printf '%-8s %9s %9s %9s %9s %9s   %s\n' "$n" "$sim" "$wall" "$xproc" "$lap" "$mib" \
        "${ours/ / / }"
done
echo "(best of $RUNS runs; x_proc = simulated / whole-process wall time, x_lap = the leader's"
echo " last lap, simulated over wall time between its lap reports, start-up left out)"
