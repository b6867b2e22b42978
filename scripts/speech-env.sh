#!/usr/bin/env bash
# Private audio for the speech tests: a PulseAudio daemon whose only sink is a null sink, and a
# speech-dispatcher (with its espeak-ng module) that speaks into it. Nothing touches the user's own sound
# server or speech-dispatcher.
#
# Use from a test script:
#     source scripts/speech-env.sh
#     merevane_speech_env_start || echo "speech tests without audio"
#     trap merevane_speech_env_stop EXIT
# or run it directly: `scripts/speech-env.sh run <command...>` starts the daemons, runs the command with the
# exported environment and stops them again.
#
# Exports on success: MEREVANE_SPEECH_AUDIO=1, MEREVANE_SPEECH_SINK (the null sink's name), PULSE_SERVER,
# SPEECHD_ADDRESS and XDG_RUNTIME_DIR (a fresh 0700 folder). PulseAudio refuses nothing when run as root
# with --system=false; it only warns that it is meant for normal users, so the same commands work in CI.

MEREVANE_SPEECH_SINK_NAME="merevane_null"

_merevane_speech_wait_for() {  # <tries of 0.1 s> <command...>
    local tries="$1"
    shift
    for _ in $(seq "$tries"); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

merevane_speech_env_start() {
    local dir
    dir="$(mktemp -d /tmp/merevane-speech.XXXXXX)" || return 1
    chmod 700 "$dir"
    mkdir -m 700 "$dir/runtime" "$dir/home" "$dir/speechd-log"
    MEREVANE_SPEECH_ENV_DIR="$dir"

    # The daemon's HOME and runtime folder are private too, so its cookie and state stay in $dir. The socket
    # lies in a 0700 folder, which is why anonymous access to it is safe.
    if ! HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" pulseaudio --daemonize=yes --system=false \
        --exit-idle-time=-1 --disallow-exit=no -n --use-pid-file=yes --log-target="file:$dir/pulse.log" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse.sock" \
        --load="module-null-sink sink_name=$MEREVANE_SPEECH_SINK_NAME" 2>>"$dir/pulse.log"; then
        echo "speech-env: PulseAudio did not start (see $dir/pulse.log)" >&2
        return 1
    fi
    export PULSE_SERVER="unix:$dir/pulse.sock"
    if ! _merevane_speech_wait_for 50 pactl info; then
        echo "speech-env: PulseAudio does not answer (see $dir/pulse.log)" >&2
        merevane_speech_env_stop
        return 1
    fi
    pactl set-default-sink "$MEREVANE_SPEECH_SINK_NAME"

    # speech-dispatcher plays the audio itself (its "server audio"), through PULSE_SERVER above. Timeout 0:
    # it stays until it is stopped, instead of ending between two tests.
    XDG_RUNTIME_DIR="$dir/runtime" speech-dispatcher --run-daemon --timeout 0 \
        --communication-method unix_socket --socket-path "$dir/speechd.sock" \
        --pid-file "$dir/speechd.pid" --log-dir "$dir/speechd-log" >>"$dir/speechd.out" 2>&1
    if ! _merevane_speech_wait_for 100 test -S "$dir/speechd.sock"; then
        echo "speech-env: speech-dispatcher did not start (see $dir/speechd-log)" >&2
        merevane_speech_env_stop
        return 1
    fi
    export SPEECHD_ADDRESS="unix_socket:$dir/speechd.sock"
    MEREVANE_SPEECH_OLD_RUNTIME_DIR="${XDG_RUNTIME_DIR-}"
    export XDG_RUNTIME_DIR="$dir/runtime"
    export MEREVANE_SPEECH_SINK="$MEREVANE_SPEECH_SINK_NAME"
    export MEREVANE_SPEECH_AUDIO=1
    return 0
}

merevane_speech_env_stop() {
    local dir="${MEREVANE_SPEECH_ENV_DIR:-}"
    [ -n "$dir" ] && [ -d "$dir" ] || return 0
    local pid
    # speech-dispatcher ends its module processes itself when it is terminated.
    if [ -f "$dir/speechd.pid" ]; then
        pid="$(cat "$dir/speechd.pid")"
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
        _merevane_speech_wait_for 50 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null
    fi
    if [ -f "$dir/runtime/pulse/pid" ]; then
        pid="$(cat "$dir/runtime/pulse/pid")"
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
        _merevane_speech_wait_for 50 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null
    fi
    if [ "${XDG_RUNTIME_DIR-}" = "$dir/runtime" ]; then
        if [ -n "${MEREVANE_SPEECH_OLD_RUNTIME_DIR-}" ]; then
            export XDG_RUNTIME_DIR="$MEREVANE_SPEECH_OLD_RUNTIME_DIR"
        else
            unset XDG_RUNTIME_DIR
        fi
    fi
    unset MEREVANE_SPEECH_AUDIO MEREVANE_SPEECH_SINK SPEECHD_ADDRESS PULSE_SERVER MEREVANE_SPEECH_ENV_DIR \
        MEREVANE_SPEECH_OLD_RUNTIME_DIR
    rm -rf "$dir"
    return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -u
    if [ "${1:-}" != "run" ] || [ $# -lt 2 ]; then
        echo "usage: $0 run <command...>   (or source it and call merevane_speech_env_start)" >&2
        exit 2
    fi
    shift
    merevane_speech_env_start || exit 1
    trap merevane_speech_env_stop EXIT
    "$@"
    exit $?
fi
