"""What a scan in a real host must leave behind, for the checks that click
SCAN AUDIO in one (lv2_scan_under_jalv.py, ardour_scan_under_xvfb.py).

The plug-in's log under its HOME says when the result is published and how
much of the capture was heard; its temporary folder holds the MIDI file and
the analysis report beside it. The song is make_song --short at 140 BPM in
4/4, played from the transport's start.
"""

import glob
import json
import os
import re
import time

BPM = 140
# The brief song of make_song --short: 10.5 bars, then seven seconds of silence.
SONG_BARS = 10.5
PPQ = 960
PUBLISHED = "Live result published"
# The report's host context when the analysis followed the host's tempo,
# meter and bars from the first sample it stored.
HOST_CONTEXT = {"tempoOrigin": "host-block-first-stored-sample", "meterOrigin": "host-block-first-stored-sample",
                "alignmentOrigin": "host-block-first-stored-sample", "milliBpm": BPM * 1000}


def log_path(home):
    return os.path.join(home, ".config", "Kelvane", "Tamberlyn", "kelvane-tamberlyn-vst.log")


def read_log(home):
    path = log_path(home)
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()


def wait_for_published(home, seconds, alive=lambda: True):
    """The plug-in's log once it says the result is published; None when
    seconds pass first or alive() turns false."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and alive():
        log = read_log(home)
        if PUBLISHED in log:
            return log
        time.sleep(0.2)
    log = read_log(home)
    return log if PUBLISHED in log else None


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


def check_midi(midi_path, failures, label):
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
    print("%s: %d notes in bars %d..%d at %d BPM, the first %d ticks after bar 1's start"
          % (label, len(starts), bars[0] + 1, bars[-1] + 1, BPM, min(starts)))


def check_result(log, tmp, failures, label):
    """Checks what the published scan left: the capture heard the song on
    the main input, one MIDI file in tmp on the host's tempo and bars, and
    an analysis report that took the host's context. Returns that context."""
    heard = re.search(r"last active audio=([0-9.]+)", log)
    if heard is None or float(heard.group(1)) <= 1.0:
        failures.append("the capture heard no song: %s" % (heard.group(0) if heard else log))
    midis = glob.glob(os.path.join(tmp, "**", "*.mid"), recursive=True)
    if len(midis) != 1:
        failures.append("expected one MIDI file in the temporary folder, found %s" % midis)
        return None
    check_midi(midis[0], failures, label)
    report = midis[0][:-len(".mid")] + ".analysis.json"
    context = None
    if os.path.exists(report):
        with open(report) as f:
            context = find_context(json.load(f))
    if context is None or any(context.get(k) != v for k, v in HOST_CONTEXT.items()):
        failures.append("the analysis did not take the host's tempo, meter and bars: %s" % context)
    else:
        print("%s: host tempo %s milli-BPM, first sample at %s micro-QN, bar start %s"
              % (label, context["milliBpm"], context["firstSamplePpq"], context["lastBarStartPpq"]))
    return context
