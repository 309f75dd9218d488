# The cues for real. With ALSA's default device writing to a file, the sample bytes of "click"
# and "ok" reach the device when the handlers play them. With PulseAudio's null sink, which plays
# in real time, the fade-out after the close bead starts only once the 0.2 s "ok" cue has ended.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_display

# The sample bytes of a wave file's data chunk.
wave_data() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 12
while at < len(data):
    tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
    if tag == b"data":
        open(sys.argv[2], "wb").write(data[at + 8:at + 8 + size])
        break
    at += 8 + size + (size & 1)
PY
}
contains() {  # contains HAYSTACK NEEDLE
  python3 -c 'import sys; sys.exit(0 if open(sys.argv[2],"rb").read() in open(sys.argv[1],"rb").read() else 1)' "$1" "$2"
}

# --- ALSA into a file -----------------------------------------------------------------------
home="$E2E_TMP/alsa-home"
mkdir -p "$home"
# A home of its own only for the sound configuration: the caches (fonts) stay the user's.
[ -d "$HOME/.cache" ] && ln -s "$HOME/.cache" "$home/.cache"
[ -f "$HOME/.Xauthority" ] && ln -s "$HOME/.Xauthority" "$home/.Xauthority"
cat >"$home/.asoundrc" <<ASOUND
pcm.!default { type file; slave.pcm "null"; file "$home/audio.raw"; format "raw" }
ASOUND
printf 'autospawn = no\n' >"$home/client.conf"
HOME="$home" PULSE_SERVER="unix:$home/no-server" PULSE_CLIENTCONFIG="$home/client.conf" \
  e2e_start "$E2E_PADLOCK"
e2e_window
e2e_faded_in
wave_data "$E2E_ROOT/resources/sounds/click.wav" "$E2E_TMP/click.pcm"
wave_data "$E2E_ROOT/resources/sounds/ok.wav" "$E2E_TMP/ok.pcm"

e2e_click_on a
e2e_poll 10 contains "$home/audio.raw" "$E2E_TMP/click.pcm" || {
  echo "FAIL: the click's samples did not reach the device"; exit 1; }
contains "$home/audio.raw" "$E2E_TMP/ok.pcm" && { echo "FAIL: ok played too early"; exit 1; }
e2e_click_on close  # the close bead plays "ok"
e2e_poll 10 contains "$home/audio.raw" "$E2E_TMP/ok.pcm" || {
  echo "FAIL: the ok cue's samples did not reach the device"; exit 1; }
echo "ALSA: click and ok reached the device ($(stat -c %s "$home/audio.raw") bytes)"
wait "$E2E_APP" || true

# --- PulseAudio in real time ------------------------------------------------------------------
pa="$E2E_TMP/pulse"
mkdir -p "$pa"
XDG_RUNTIME_DIR="$pa" HOME="$pa" pulseaudio --daemonize=no --exit-idle-time=-1 -n \
  --load="module-null-sink sink_name=nullsink" \
  --load="module-native-protocol-unix socket=$pa/socket auth-anonymous=1" >"$pa/log" 2>&1 &
E2E_PIDS+=("$!")
export PULSE_SERVER="unix:$pa/socket"
e2e_poll 10 pactl info >/dev/null 2>&1 || { echo "FAIL: no PulseAudio"; cat "$pa/log"; exit 1; }
parec -d nullsink.monitor --raw --latency-msec=20 >"$pa/capture.raw" 2>"$pa/parec.log" &
recorder=$!
E2E_PIDS+=("$recorder")
# The recorder writes in blocks, some time behind: wait until it streams before playing anything.
recorded() { stat -c %s "$pa/capture.raw"; }
_streaming() { [ "$(recorded)" -gt 0 ]; }
e2e_poll 10 _streaming || { echo "FAIL: the recorder does not stream"; exit 1; }

e2e_launch "$E2E_PADLOCK"
start=$(date +%s%N)
e2e_click_on close
while [ "$(e2e_opacity)" = "$E2E_FADED_IN" ]; do
  [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 20000 ] || { echo "FAIL: no fade-out in 20 s"; exit 1; }
done
first_tick=$(( ($(date +%s%N) - start) / 1000000 ))
code=0
wait "$E2E_APP" || code=$?
total=$(( ($(date +%s%N) - start) / 1000000 ))
echo "PulseAudio: first fade step ${first_tick} ms after the click, program ended after ${total} ms"
[ "$first_tick" -ge 190 ] || { echo "FAIL: the fade began before the 0.2 s cue had ended"; exit 1; }
[ "$code" = 0 ] || { echo "FAIL: exit code $code"; exit 1; }
# Let the recorder catch up two seconds past the end of the program, then stop it.
after=$(( $(recorded) + 2 * 44100 * 4 ))
_caught_up() { [ "$(recorded)" -ge "$after" ]; }
e2e_poll 10 _caught_up || true
kill -INT "$recorder"
wait "$recorder" || true
loud=$(od -An -v -td2 -w2 "$pa/capture.raw" | awk '$1 > 1000 || $1 < -1000' | wc -l)
cat "$pa/parec.log"
echo "captured $(stat -c %s "$pa/capture.raw") bytes, $loud loud samples"
[ "$loud" -gt 10 ] || { echo "FAIL: nothing was heard on the sink"; exit 1; }
echo "PASS"
