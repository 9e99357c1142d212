#!/usr/bin/env python3
"""The editor in a real window under Xvfb.

    window_under_xvfb.py TAMBERLYN_WINDOW_TOOL WORK_FOLDER

Opens the editor in a window over a processor that a headless host plays a
generated song through, and checks on the X server's screen: the window is
900 x 500; a click at the centre of SCAN AUDIO's bounds arms a scan, which
runs to a ready MIDI file; in the bounds of every child that holds still in
the ready state, the screenshot equals the editor painted into an image at
that moment; and SAVE MIDI... with Return in its dialog saves the MIDI file
as Tamberlyn.mid in the documents folder. Exits 77 (skipped) where Xvfb or the X libraries are missing.
"""

import os
import re
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "scripts"))
sys.dont_write_bytecode = True
import xvfb_session  # noqa: E402

SKIPPED = 77

# Children whose look does not move in the ready state, at their bounds in
# the editor (the spectrogram, the flow view and the LED animate or scroll).
STILL_CHILDREN = {
    "title": (15, 14, 380, 36),
    "styleCaption": (692, 116, 82, 24),
    "styleBox": (773, 112, 104, 32),
    "scanButton": (515, 33, 104, 30),
    "settingsButton": (872, 15, 18, 17),
    "midiDragTarget": (691, 196, 62, 62),
    "regenerateButton": (773, 212, 104, 31),
    "saveMidiButton": (773, 248, 104, 24),
    "preset A": (585, 439, 13, 13),
    "preset B": (604, 439, 13, 13),
    "preset C": (623, 439, 13, 13),
    "presetSaveButton": (644, 439, 13, 13),
    "spiderChart": (494, 111, 146, 146),
    "knob SPACE": (42, 338, 88, 98),
    "knob FILLS": (540, 338, 88, 98),
    "label FILL STYLE": (341, 314, 88, 16),
    "footerLabel": (15, 466, 870, 24),
}


def differing(a, b):
    return sum(1 for i in range(0, len(a.rgb), 3) if a.rgb[i:i + 3] != b.rgb[i:i + 3])


def window_geometry(display):
    """Size and place of the top-level window named Tamberlyn, as the X
    server lists it (xwininfo); None without xwininfo or such a window."""
    if shutil.which("xwininfo") is None:
        return None
    text = subprocess.run(["xwininfo", "-root", "-tree"], env=display.environment(), capture_output=True,
                          text=True).stdout
    for line in text.splitlines():
        match = re.search(r'"Tamberlyn":.*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if match:
            return tuple(int(v) for v in match.groups())
    return None


def main():
    tool, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []
    try:
        display = xvfb_session.Display()
    except xvfb_session.Unavailable as e:
        print("skipped: %s" % e)
        return SKIPPED

    with display:
        window = xvfb_session.WindowTool(display, tool, work)
        try:
            if window.wait_for("window ", 30) is None:
                print("the window did not open")
                return 1
            x, y, width, height = window.window
            if (width, height) != (900, 500):
                failures.append("the editor is %d x %d" % (width, height))
            time.sleep(1.0)
            geometry = window_geometry(display)
            if shutil.which("xwininfo") is not None and geometry != (900, 500, x, y):
                failures.append("the X server shows the window as %s" % (geometry,))

            try:
                display.click(x + xvfb_session.SCAN_BUTTON_CENTRE[0], y + xvfb_session.SCAN_BUTTON_CENTRE[1])
            except xvfb_session.Unavailable as e:
                print("skipped: %s" % e)
                return SKIPPED
            display.move(2, 2)
            if window.wait_for("phase 1", 10) is None:
                print("a click on SCAN AUDIO armed no scan: %s" % window.lines)
                return 1
            midi = window.wait_for("midi ")
            if midi is None or window.wait_for("ready") is None:
                print("the scan did not end in a ready MIDI file: %s" % window.lines)
                return 1
            midi = midi[len("midi "):]
            screen = display.screenshot().crop(x, y, width, height)
            painted = xvfb_session.read_ppm(os.path.join(work, "painted.ppm"))
            xvfb_session.write_png(os.path.join(work, "screen.png"), screen)
            xvfb_session.write_png(os.path.join(work, "painted.png"), painted)

            for name, (cx, cy, cw, ch) in STILL_CHILDREN.items():
                count = differing(screen.crop(cx, cy, cw, ch), painted.crop(cx, cy, cw, ch))
                if count != 0:
                    failures.append("%s: %d pixels differ from the painted editor" % (name, count))

            # SAVE MIDI... opens the save dialog (JUCE's own where neither zenity
            # nor kdialog is installed, as on the test machines) on
            # "Tamberlyn.mid" in the documents folder; Return saves there.
            save_x, save_y, save_w, save_h = STILL_CHILDREN["saveMidiButton"]
            display.click(x + save_x + save_w // 2, y + save_y + save_h // 2)
            time.sleep(1.5)
            display.move(x + width // 2, y + height // 2)
            time.sleep(0.3)
            xvfb_session.write_png(os.path.join(work, "save-dialog.png"), display.screenshot())
            display.press_key("Return")
            saved = os.path.join(window.documents, "Tamberlyn.mid")
            for _ in range(100):
                if os.path.exists(saved):
                    break
                time.sleep(0.05)
            time.sleep(0.3)
            if not os.path.exists(saved):
                failures.append("SAVE MIDI... and Return saved no Tamberlyn.mid in the documents folder")
            elif open(saved, "rb").read() != open(midi, "rb").read():
                failures.append("the saved file is not the generated MIDI file")
        finally:
            code, errors = window.close()
        if code != 0:
            failures.append("tamberlyn_window failed (%s): %s" % (code, errors))

    for failure in failures:
        print(failure)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
