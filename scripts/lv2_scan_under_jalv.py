#!/usr/bin/python3
"""A scan in a real LV2 host: jalv.gtk3 under Xvfb with JACK's dummy driver.

    lv2_scan_under_jalv.py LV2_FOLDER PLUGIN_URI SONG_PLAYER MAKE_SONG

Writes a short generated song at 140 BPM in 4/4, runs a JACK server on its
dummy driver at the song's rate and the LV2 plug-in in jalv.gtk3 on a virtual
display, clicks SCAN AUDIO in the editor, then lets SONG_PLAYER (the JACK
timebase master of tools/jack_song_player.cpp) roll the transport from frame 0
and play the song into the plug-in's main input; the side-chain stays
unconnected. Waits for the published result in the plug-in's log ("MIDI
ready") and checks the MIDI file the plug-in wrote into its temporary folder
and its analysis report: the host's tempo and bars, notes within the song's
bars, audio heard. Exits 77 (skipped) where Xvfb, JACK or jalv.gtk3 is missing.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.dont_write_bytecode = True
import jalv_session  # noqa: E402
import xvfb_session  # noqa: E402

SKIPPED = 77
BPM = 140
# The brief song of make_song --short: 10.5 bars, then seven seconds of silence.
SONG_BARS = 10.5
PPQ = 960


def find_context(value):
    """The analysis report's object that holds the host context."""
    if isinstance(value, dict):
        if "alignmentOrigin" in value:
            return value
        value = list(value.values())
    if isinstance(value, list):
        for item in value:
            found = find_context(item)
            if found is not None:
                return found
    return None


def check_midi(midi_path, failures):
    import mido

    song = mido.MidiFile(midi_path)
    tempos = [m.tempo for t in song.tracks for m in t if m.type == "set_tempo"]
    if tempos != [mido.bpm2tempo(BPM)]:
        failures.append("the MIDI file's tempo is not the host's %d BPM: %s" % (BPM, tempos))
    starts = []
    for track in song.tracks:
        now = 0
        for message in track:
            now += message.time
            if message.type == "note_on" and message.velocity > 0:
                starts.append(now)
    bar = 4 * song.ticks_per_beat
    if song.ticks_per_beat != PPQ or not starts:
        failures.append("no notes at %d PPQ: %d notes, %d PPQ" % (PPQ, len(starts), song.ticks_per_beat))
        return
    bars = sorted({s // bar for s in starts})
    # Notes in the song's bars: they start at bar 1 and stay within the
    # song's length; the drumless break may leave a bar out.
    if bars[0] != 0 or max(starts) >= (SONG_BARS + 1) * bar or len(bars) < 6:
        failures.append("the notes are not on the song's bars: bars %s" % bars)
    print("jalv scan: %d notes in bars %d..%d at %d BPM" % (len(starts), bars[0] + 1, bars[-1] + 1, BPM))


def main():
    lv2_folder, uri, player, make_song = (os.path.abspath(a) if i != 1 else a for i, a in enumerate(sys.argv[1:5]))
    missing = jalv_session.missing_program()
    if missing is not None:
        print("skipped: %s is not installed" % missing)
        return SKIPPED

    home = tempfile.mkdtemp(prefix="tamberlyn_jalv_scan_")
    tmp = os.path.join(home, "tmp")
    os.mkdir(tmp)
    song = os.path.join(home, "song.wav")
    subprocess.run([make_song, song, "--bpm", str(BPM), "--short"], check=True, stdout=subprocess.DEVNULL)
    server = "tamberlyn_scan_%d" % os.getpid()
    jack = jalv = None
    failures = []
    try:
        with xvfb_session.Display() as display:
            env = jalv_session.environment(display, home, tmp, lv2_folder, server)
            jack = jalv_session.start_jack(env, server, 22050, 512)
            if subprocess.run(["jack_wait", "-w", "-t", "10"], env=env, capture_output=True).returncode != 0:
                print("skipped: the JACK server did not start")
                return SKIPPED
            jalv = subprocess.Popen(["jalv.gtk3", "-n", "tamberlyn", uri], env=env, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            origin = jalv_session.settled_editor(env, jalv)
            if origin is None:
                output = jalv.communicate(timeout=10)[0] if jalv.poll() is not None else ""
                print("jalv.gtk3 shows no 900 x 500 editor window: %s" % output)
                return 1

            jalv_session.click_scan(display, origin)
            display.move(2, 2)
            time.sleep(0.5)

            started = time.monotonic()
            played = subprocess.run([player, song, "--bpm", str(BPM), "--meter", "4/4", "--connect",
                                     "tamberlyn:audio_in_1", "--connect", "tamberlyn:audio_in_2"],
                                    env=env, capture_output=True, text=True, timeout=90)
            if played.returncode != 0:
                print("the song player failed: %s" % played.stderr)
                return 1

            log_path = os.path.join(home, ".config", "Kelvane", "Tamberlyn", "kelvane-tamberlyn-vst.log")
            log = ""
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and "Live result published" not in log:
                time.sleep(0.2)
                log = open(log_path).read() if os.path.exists(log_path) else ""
            if "Live result published" not in log:
                print("no MIDI READY after the song: %s\n%s" % (played.stdout.strip(), log))
                return 1
            print("jalv scan: %s, MIDI ready %.1f s after the transport started"
                  % (played.stdout.strip(), time.monotonic() - started))

            heard = re.search(r"last active audio=([0-9.]+)", log)
            if heard is None or float(heard.group(1)) <= 1.0:
                failures.append("the capture heard no song: %s" % (heard.group(0) if heard else log))
            midis = glob.glob(os.path.join(tmp, "**", "*.mid"), recursive=True)
            if len(midis) != 1:
                failures.append("expected one MIDI file in the temporary folder, found %s" % midis)
            else:
                check_midi(midis[0], failures)
                report = midis[0][:-len(".mid")] + ".analysis.json"
                context = find_context(json.load(open(report))) if os.path.exists(report) else None
                expected = {"tempoOrigin": "host-block-first-stored-sample", "meterOrigin": "host-block-first-stored-sample",
                            "alignmentOrigin": "host-block-first-stored-sample", "milliBpm": BPM * 1000}
                if context is None or any(context.get(k) != v for k, v in expected.items()):
                    failures.append("the analysis did not take the host's tempo, meter and bars: %s" % context)
                else:
                    print("jalv scan: host tempo %s milli-BPM, first sample at %s micro-QN, bar start %s"
                          % (context["milliBpm"], context["firstSamplePpq"], context["lastBarStartPpq"]))
            if jalv.poll() is not None:
                failures.append("jalv.gtk3 ended: %s" % jalv.communicate()[0])
    finally:
        jalv_session.stop((jalv, jack))
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
