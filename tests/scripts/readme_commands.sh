#!/usr/bin/env bash
# Runs the README's own commands as a new user would: in a fresh home folder, from a
# folder of its own, with no desktop session and no sound device, every "./play" line of
# the README's headless example in its order (a race, a recorded race, the replay of its
# demo by the README's path, --demo-info, --list-tracks), then --help. Each must end with
# exit code 0 and say on stderr nothing but its own report: no complaint of a sound
# library or of the desktop session; the commands that only print say nothing there.
# Usage: readme_commands.sh BIN_DIR README
set -uo pipefail
BIN="$1"
README="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
env_clean=(env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY -u ZELK_LOGFILE
           -u ZELK_LOGFILE_FLAGS -u ZELK_OPTIONS -u SDL_AUDIODRIVER -u VQ_HOME
           "XDG_DATA_HOME=$work/home")
cd "$work" || exit 1

# The "./play" lines of the first code block after "Without a display", comments cut.
mapfile -t commands < <(awk '
    /^Without a display/ { found = 1 }
    found && /^```/ { blocks++; if (blocks == 2) exit; next }
    found && blocks == 1 && /^\.\/play / { sub(/ +#.*/, ""); print }' "$README")
if ((${#commands[@]} < 5)); then
    echo "readme_commands: found ${#commands[@]} commands in $README" >&2
    exit 1
fi
commands+=("./play --help")

failed=0
for command in "${commands[@]}"; do
    read -r -a args <<<"${command#./play }"
    "${env_clean[@]}" timeout 900 "$BIN/vantorq" "${args[@]}" >out 2>err
    rc=$?
    problem=""
    if ((rc != 0)); then
        problem="exit code $rc"
    elif grep -qE 'ALSA lib|XDG_RUNTIME_DIR|error:' err; then
        problem="noise on stderr"
    else
        case "$command" in
        *--demo-info* | *--list-tracks* | *--help*)
            [[ -s err ]] && problem="stderr is not empty"
            [[ -s out ]] || problem="nothing printed" ;;
        *.vqdemo*)
            grep -q 'results written to' out || problem="the replay wrote no results" ;;
        esac
    fi
    if [[ -n "$problem" ]]; then
        echo "FAILED: $command: $problem" >&2
        echo "-- stdout:" >&2; tail -20 out >&2
        echo "-- stderr:" >&2; cat err >&2
        failed=1
    else
        echo "ok: $command"
    fi
done
exit "$failed"
