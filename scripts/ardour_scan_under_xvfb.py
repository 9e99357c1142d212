#!/usr/bin/python3
"""A scan in Ardour 7's GUI under Xvfb, for the VST3 and the LV2.

    ardour_scan_under_xvfb.py [--format VST3|LV2|both] [BUILD_DIR]   default both, build/release

For each format: Ardour 7 headless (ardour7-lua on its dummy backend) makes
a 48 kHz session, 140 BPM in 4/4, with one stereo track that holds
Tamberlyn, its main inputs fed by the track and its side-chain by nothing.
The short song of make_song, brought to 48 kHz, goes on that track from bar
1: headless Ardour has no importer, so the session file gets the sources,
the region and the playlist's region that an import writes, and Ardour
loads the session, shows it holds them, and saves it again. Then Ardour's
GUI opens the session on a virtual display with the dummy backend; the
script shows the mixer (Alt+M), opens the plug-in's editor with a
double-click on the plug-in in the track's strip, clicks SCAN AUDIO, rolls
the transport from the start (the space key) and waits for the published
result in the plug-in's log ("MIDI ready"). The MIDI file and the analysis
report the plug-in wrote into its temporary folder must keep the host's
tempo and bars, as in lv2_scan_under_jalv.py (the checks of scan_checks.py).

scripts/host-check runs it after the headless Ardour check (both formats take
about 70 s, the song 25 s of that each). Exits 77 (skipped) where Xvfb,
xwininfo, ardour or ardour7-lua is missing. KEEP=1 keeps each format's work
folder: the session, Ardour's log, the plug-in's HOME and temporary folder,
and a screenshot of each step.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.dont_write_bytecode = True
import jalv_session  # noqa: E402
import scan_checks  # noqa: E402
import xvfb_session  # noqa: E402

SKIPPED = 77
PROGRAMS = ("Xvfb", "xwininfo", "ardour", "ardour7-lua")
# Ardour 7's time unit in its session files.
SUPERCLOCKS_PER_SECOND = 282240000
# The virtual screen: Ardour's mixer strip and the editor's window both fit.
SCREEN = (1600, 1000)
# The session's rate (see resample).
RATE = 48000
EDITOR_SIZE = (900, 500)


class Failure(Exception):
    pass


def say(text):
    print("ardour scan: " + text, flush=True)


def resample(source, target, rate):
    """Writes the mono 24-bit WAV file source at rate into target, with
    linear interpolation; returns the frames written. Ardour 7 plays
    nothing from a track of a session at make_song's 22050 Hz, so the
    session runs at 48 kHz."""
    import wave

    with wave.open(source) as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 3:
            raise Failure("%s is not a mono 24-bit WAV file" % source)
        source_rate, data = w.getframerate(), w.readframes(w.getnframes())
    samples = [int.from_bytes(data[i:i + 3], "little", signed=True) for i in range(0, len(data), 3)]
    frames = len(samples) * rate // source_rate
    out = bytearray(3 * frames)
    last = len(samples) - 1
    for i in range(frames):
        at, rest = divmod(i * source_rate, rate)
        a = samples[min(at, last)]
        b = samples[min(at + 1, last)]
        value = a + (b - a) * rest // rate
        out[3 * i:3 * i + 3] = value.to_bytes(3, "little", signed=True)
    with wave.open(target, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(rate)
        w.writeframes(bytes(out))
    return frames


# --------------------------------------------------------------------------
# The session, headless


def write_config(home, gui, rate):
    """Ardour's preferences: plug-ins looked for at start (it reads a VST3
    from the index its scanner writes), and for the GUI the dummy backend
    at the session's rate, started without the Audio/MIDI setup dialog."""
    folder = os.path.join(home, ".config", "ardour7")
    os.makedirs(folder, exist_ok=True)
    # Ardour shows its first-run wizard while this file is missing.
    open(os.path.join(folder, ".a7"), "w").close()
    options = {"discover-plugins-on-start": "1", "use-vst3": "1"}
    extra = ""
    if gui:
        options.update({"hide-dummy-backend": "0", "try-autostart-engine": "1"})
        extra = ('  <Extra>\n    <AudioMIDISetup>\n      <EngineStates>\n'
                 '        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device=""'
                 ' output-device="" sample-rate="%d" buffer-size="1024" n-periods="0" input-latency="0"'
                 ' output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0"'
                 ' midi-option="1 in, 1 out, Silence" lru="1">\n          <MIDIDevices/>\n        </State>\n'
                 '      </EngineStates>\n    </AudioMIDISetup>\n  </Extra>\n' % rate)
    with open(os.path.join(folder, "config"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n')
        for name, value in options.items():
            f.write('    <Option name="%s" value="%s"/>\n' % (name, value))
        f.write("  </Config>\n" + extra + "</Ardour>\n")


def run_lua(env, script, arguments, log):
    result = subprocess.run(["ardour7-lua", os.path.join(here, "ardour", script)] + arguments, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    with open(log, "w") as f:
        f.write(result.stdout)
    if result.returncode != 0:
        raise Failure("%s failed:\n%s" % (script, result.stdout))
    return result.stdout


def add_song(session, song, rate, frames):
    """Puts the song on the track "Song" from the session's start: the
    sources, the whole-file region and the playlist's region that Ardour's
    import writes, one mono source for each of the track's two channels."""
    # Ardour names the one folder in interchange after the session's folder.
    (folder,) = os.listdir(os.path.join(session, "interchange"))
    audio = os.path.join(session, "interchange", folder, "audiofiles")
    names = ("song-L.wav", "song-R.wav")
    for name in names:
        shutil.copyfile(song, os.path.join(audio, name))

    path = os.path.join(session, "tamberlyn.ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    route = next(r for r in root.iter("Route") if r.get("name") == "Song")
    playlist = next(p for p in root.find("Playlists") if p.get("id") == route.get("audio-playlist"))
    sources = [new_id() for _ in names]
    for name, sid in zip(names, sources):
        ET.SubElement(root.find("Sources"), "Source", {
            "name": name, "take-id": "", "type": "audio", "flags": "", "id": sid, "natural-position": "a0",
            "channel": "0", "origin": "", "gain": "1"})
    length = frames * SUPERCLOCKS_PER_SECOND // rate
    if length * rate != frames * SUPERCLOCKS_PER_SECOND:
        raise Failure("the song's length is no whole number of Ardour's time units at %d Hz" % rate)

    def region(parent, whole):
        attributes = {"name": "song", "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
                      "automatic": "0", "whole-file": "1" if whole else "0", "import": "0", "external": "1",
                      "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "hidden": "0",
                      "position-locked": "0", "valid-transients": "0", "start": "a0",
                      "length": "a%d@a0" % length, "sync-position": "a0", "ancestral-start": "a0",
                      "ancestral-length": "a0@a0", "stretch": "1", "shift": "1", "layering-index": "0",
                      "tags": "", "contents": "0", "envelope-active": "0", "default-fade-in": "0",
                      "default-fade-out": "0", "fade-in-active": "1", "fade-out-active": "1",
                      "scale-amplitude": "1", "id": new_id(), "type": "audio", "first-edit": "nothing",
                      "channels": str(len(sources))}
        for i, sid in enumerate(sources):
            attributes["source-%d" % i] = sid
            attributes["master-source-%d" % i] = sid
        ET.SubElement(parent, "Region", attributes)

    region(root.find("Regions"), True)
    region(playlist, False)
    root.set("id-counter", str(next_id + 1))
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def make_session(work, env, kind, song, rate, frames):
    session = os.path.join(work, "session")
    run_lua(env, "scan_session_make.lua", [session, str(rate), kind], os.path.join(work, "make.log"))
    add_song(session, song, rate, frames)
    text = run_lua(env, "scan_session_check.lua", [session], os.path.join(work, "check.log"))
    lines = {line.split(":", 1)[0]: line.split()[1:] for line in text.splitlines()
             if line.split(":", 1)[0] in ("tempo", "region", "plugin")}
    tempo = lines.get("tempo", [])
    region = lines.get("region", [])
    plugin = lines.get("plugin", [])
    if len(tempo) < 4 or float(tempo[0]) != scan_checks.BPM or tempo[2:4] != ["4", "4"]:
        raise Failure("the session is not at %d BPM in 4/4: %s" % (scan_checks.BPM, tempo))
    if region[1:4] != ["0", str(frames), "2"] or float(region[4]) < 0.1:
        raise Failure("the song is not on the track from its start: %s\n%s" % (region, text))
    # The track's two channels feed the main pair, nothing the side-chain.
    if plugin[:3] != ["Tamberlyn", "0:0", "1:1"] or plugin[-2:] != ["sidechain:", "false"] \
            or any(not pin.endswith(":-") for pin in plugin[3:-2]):
        raise Failure("Tamberlyn is not on the track with its main inputs alone fed: %s" % plugin)
    say("%s session: %s BPM in %s/%s, the song's %s frames from frame 0, %s" %
        (kind, tempo[0], tempo[2], tempo[3], frames, " ".join(plugin)))
    return session


# --------------------------------------------------------------------------
# The scan, in Ardour's GUI


def wait_until(test, seconds, alive):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and alive():
        value = test()
        if value:
            return value
        time.sleep(0.2)
    return None


def plugin_entry(image, area):
    """The centre of the plug-in's entry in the mixer strip's processor box,
    within area (x, y, width, height): Ardour paints a plug-in before the
    fader as a dark red bar, about a strip wide, the only one there."""
    x0, y0, width, height = area
    rows = []
    for y in range(y0, y0 + height):
        run = [x for x in range(x0, x0 + width)
               for r, g, b in (image.pixel(x, y),) if r >= 70 and r > 1.8 * g and abs(g - b) <= 3]
        if len(run) >= 60:
            rows.append((y, min(run), max(run)))
    if not rows or rows[-1][0] - rows[0][0] > 40:
        return None
    top, bottom = rows[0][0], rows[-1][0]
    left, right = min(r[1] for r in rows), max(r[2] for r in rows)
    return (left + right) // 2, (top + bottom) // 2


class Ardour:
    """Ardour's GUI on a display, with the session, until close()."""

    def __init__(self, env, session, log):
        self.env = env
        self.log_path = log
        self.log = open(log, "w")
        # -n: no splash screen, -a: no announcements from the network.
        self.process = subprocess.Popen(["ardour", "-n", "-a", os.path.join(session, "tamberlyn.ardour")],
                                        env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def alive(self):
        return self.process.poll() is None

    def main_window(self, seconds=90):
        found = lambda: next((w for w in xvfb_session.windows(self.env) if w[0] == "tamberlyn - Ardour" and w[1] > 600), None)
        return wait_until(found, seconds, self.alive)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def shoot(display, work, name):
    xvfb_session.write_png(os.path.join(work, name + ".png"), display.screenshot())


def scan_in_gui(work, env, kind, session, home, tmp):
    with xvfb_session.Display(*SCREEN) as display:
        env = dict(env, DISPLAY=display.name)
        env.pop("WAYLAND_DISPLAY", None)
        ardour = Ardour(env, session, os.path.join(work, "ardour.log"))
        try:
            return drive(display, env, ardour, work, kind, home, tmp)
        finally:
            ardour.close()


def drive(display, env, ardour, work, kind, home, tmp):
    main = ardour.main_window()
    if main is None:
        ardour.log.flush()
        with open(ardour.log_path, errors="replace") as f:
            tail = f.read()[-3000:]
        raise Failure("Ardour shows no session window%s; its log ends:\n%s"
                      % ("" if ardour.alive() else " (it ended)", tail))
    _, main_width, main_height, main_x, main_y = main
    shoot(display, work, "1-editor")

    def entry():
        image = display.screenshot()
        return plugin_entry(image, (main_x, main_y + 80, min(main_width, 700), min(main_height - 80, 500)))

    # Ardour's Alt+M shows the mixer; typed again until the mixer shows the
    # strip, for the window may take keys before the session is laid out.
    where = None
    for _ in range(6):
        display.move(main_x + main_width // 2, main_y + main_height // 2)
        display.focus_under_pointer()
        display.press_keys("Alt_L", "m")
        where = wait_until(entry, 5, ardour.alive)
        if where is not None:
            break
    shoot(display, work, "2-mixer")
    if where is None:
        raise Failure("no plug-in in the mixer strip after Alt+M (see %s)" % os.path.join(work, "2-mixer.png"))

    def plugin_window():
        return next((w for w in xvfb_session.windows(env) if "Tamberlyn" in w[0] and "[%s]" % kind in w[0]), None)

    editor = None
    for _ in range(3):
        display.double_click(*where)
        editor = wait_until(plugin_window, 10, ardour.alive)
        if editor is not None:
            break
    origin = jalv_session.settled_editor(env, ardour.process) if editor else None
    shoot(display, work, "3-plugin-window")
    if origin is None:
        raise Failure("a double-click on the plug-in in the mixer strip at %s opened no %d x %d editor (see %s)"
                      % (where, EDITOR_SIZE[0], EDITOR_SIZE[1], os.path.join(work, "3-plugin-window.png")))
    say("%s editor in Ardour's window \"%s\" at %s" % (kind, editor[0], origin))

    jalv_session.click_scan(display, origin)
    time.sleep(1)
    shoot(display, work, "4-armed")
    # The transport from the session's start: Ardour's space key, typed into
    # its window beside the editor (the editor took the keyboard on the click).
    spare = (main_x + main_width - 60, main_y + main_height - 60)
    if origin[0] <= spare[0] < origin[0] + EDITOR_SIZE[0] and origin[1] <= spare[1] < origin[1] + EDITOR_SIZE[1]:
        raise Failure("the editor covers Ardour's window")
    display.move(*spare)
    display.focus_under_pointer()
    display.press_keys("space")
    started = time.monotonic()
    time.sleep(3)
    shoot(display, work, "5-rolling")
    log = scan_checks.wait_for_published(home, 120, ardour.alive)
    shoot(display, work, "6-published")
    if log is None:
        raise Failure("no MIDI READY from the %s in Ardour within 120 s%s; its log:\n%s"
                      % (kind, "" if ardour.alive() else " (Ardour ended)", scan_checks.read_log(home)))
    say("%s: MIDI ready %.1f s after the transport started" % (kind, time.monotonic() - started))
    failures = []
    scan_checks.check_result(log, tmp, failures, "ardour %s scan" % kind)
    if not ardour.alive():
        failures.append("Ardour ended during the scan")
    return failures


# --------------------------------------------------------------------------


def run(kind, artefacts, make_song, keep):
    failures = ["stopped"]
    work = tempfile.mkdtemp(prefix="tamberlyn_ardour_scan_%s_" % kind.lower())
    try:
        home = os.path.join(work, "home")
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, HOME=home, TMPDIR=tmp, VST3_PATH=os.path.join(artefacts, "VST3"),
                   LV2_PATH=os.path.join(artefacts, "LV2"))
        env.pop("DISPLAY", None)
        write_config(home, False, RATE)
        if kind == "VST3":
            subprocess.run(["/usr/lib/ardour7/ardour-vst3-scanner", "-f", "-q",
                            os.path.join(artefacts, "VST3", "Tamberlyn.vst3")],
                           env=dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7"), check=True, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        short = os.path.join(work, "short.wav")
        song = os.path.join(work, "song.wav")
        subprocess.run([make_song, short, "--bpm", str(scan_checks.BPM), "--short"], check=True,
                       stdout=subprocess.DEVNULL)
        frames = resample(short, song, RATE)
        session = make_session(work, env, kind, song, RATE, frames)
        write_config(home, True, RATE)
        failures = scan_in_gui(work, env, kind, session, home, tmp)
    except (Failure, OSError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        failures = [str(e)]
    finally:
        if keep:
            say("kept %s" % work)
        else:
            if failures:
                say("KEEP=1 keeps the work folder: the session, the logs and a screenshot of each step")
            shutil.rmtree(work, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description="A scan in Ardour 7's GUI under Xvfb.")
    parser.add_argument("--format", choices=("VST3", "LV2", "both"), default="both")
    parser.add_argument("build", nargs="?", default="build/release")
    options = parser.parse_args()
    for program in PROGRAMS:
        if shutil.which(program) is None:
            print("skipped: %s is not installed" % program)
            return SKIPPED
    build = os.path.abspath(options.build)
    plugins = os.path.join(build, "src", "plugin", "tamberlyn_plugin_artefacts")
    artefacts = next((os.path.join(plugins, d) for d in sorted(os.listdir(plugins)) if d != "JuceLibraryCode"
                      and os.path.isdir(os.path.join(plugins, d, "VST3"))), None) if os.path.isdir(plugins) else None
    make_song = os.path.join(build, "tools", "make_song")
    if artefacts is None or not os.access(make_song, os.X_OK):
        print("ardour scan: no built plug-in or make_song in %s; build first (scripts/test)" % build)
        return 1
    kinds = ("VST3", "LV2") if options.format == "both" else (options.format,)
    failed = False
    for kind in kinds:
        started = time.monotonic()
        try:
            failures = run(kind, artefacts, make_song, bool(os.environ.get("KEEP")))
        except xvfb_session.Unavailable as e:
            print("skipped: %s" % e)
            return SKIPPED
        for failure in failures:
            print("ardour %s scan: %s" % (kind, failure))
        say("%s: %s in %.0f s" % (kind, "failed" if failures else "ok", time.monotonic() - started))
        failed = failed or bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
