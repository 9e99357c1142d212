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

import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.dont_write_bytecode = True
import jalv_session  # noqa: E402
import scan_checks  # noqa: E402
import xvfb_session  # noqa: E402

SKIPPED = 77
BPM = scan_checks.BPM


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

            log = scan_checks.wait_for_published(home, 60)
            if log is None:
                print("no MIDI READY after the song: %s\n%s" % (played.stdout.strip(), scan_checks.read_log(home)))
                return 1
            print("jalv scan: %s, MIDI ready %.1f s after the transport started"
                  % (played.stdout.strip(), time.monotonic() - started))
            scan_checks.check_result(log, tmp, failures, "jalv scan")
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
