#!/usr/bin/env python3
"""The LV2 build's editor in a real host: jalv.gtk3 under Xvfb.

    lv2_ui_under_jalv.py LV2_FOLDER PLUGIN_URI

Runs a JACK server with its dummy driver and jalv.gtk3 with the built LV2
bundle on a virtual display, finds the editor's 900 x 500 window inside
jalv's, and clicks SCAN AUDIO at the centre of its bounds. The scan is armed
when the button's label changes and the status LED, steady yellow while
idle, starts flashing. Exits 77 (skipped) where Xvfb, JACK or jalv.gtk3 is
missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "scripts"))
sys.dont_write_bytecode = True
import jalv_session  # noqa: E402
import xvfb_session  # noqa: E402

SKIPPED = 77
LED_CENTRE = (486 + 3, 45 + 3)


def led_colours(display, origin, seconds=3.0):
    """The colours the status LED shows over a few seconds."""
    colours = set()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        colours.add(display.pixel(origin[0] + LED_CENTRE[0], origin[1] + LED_CENTRE[1]))
        time.sleep(0.02)
    return colours


def scan_button(display, origin):
    x, y, w, h = jalv_session.SCAN_BUTTON
    return display.screenshot().crop(origin[0] + x, origin[1] + y, w, h)


def main():
    lv2_folder, uri = os.path.abspath(sys.argv[1]), sys.argv[2]
    missing = jalv_session.missing_program()
    if missing is not None:
        print("skipped: %s is not installed" % missing)
        return SKIPPED

    home = tempfile.mkdtemp(prefix="tamberlyn_jalv_")
    server = "tamberlyn_%d" % os.getpid()
    jack = jalv = None
    try:
        with xvfb_session.Display() as display:
            env = jalv_session.environment(display, home, home, lv2_folder, server)
            jack = jalv_session.start_jack(env, server, 48000, 1024)
            time.sleep(1.5)
            if jack.poll() is not None:
                print("skipped: the JACK server did not start")
                return SKIPPED
            jalv = subprocess.Popen(["jalv.gtk3", uri], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)

            origin = jalv_session.settled_editor(env, jalv)
            if origin is None:
                output = jalv.communicate(timeout=10)[0] if jalv.poll() is not None else ""
                print("jalv.gtk3 shows no 900 x 500 editor window: %s" % output)
                return 1

            display.move(2, 2)
            time.sleep(0.3)
            idle = led_colours(display, origin, 1.0)
            before = scan_button(display, origin)
            if len(idle) != 1:
                print("the LED is not steady while idle: %s" % idle)
                return 1

            jalv_session.click_scan(display, origin)
            display.move(2, 2)
            time.sleep(0.5)
            after = scan_button(display, origin)
            armed = led_colours(display, origin)

            failures = []
            if after.rgb == before.rgb:
                failures.append("the scan button's label did not change")
            if len(armed) < 2 or armed & idle:
                failures.append("the LED does not flash after the click: idle %s, then %s" % (idle, armed))
            if jalv.poll() is not None:
                failures.append("jalv.gtk3 ended: %s" % jalv.communicate()[0])
            for failure in failures:
                print(failure)
            return 1 if failures else 0
    finally:
        jalv_session.stop((jalv, jack))
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
