"""jalv.gtk3 under Xvfb with a JACK server on its dummy driver.

The pieces the checks in a real LV2 host share: which programs they need,
the environment and the JACK server they run jalv in, where the editor's
900 x 500 window sits once jalv has laid it out, SCAN AUDIO's place in it,
and the shutdown of the processes they started.
"""

import re
import shutil
import subprocess
import time

PROGRAMS = ("Xvfb", "jackd", "jalv.gtk3", "xwininfo")
# Where SCAN AUDIO sits in the editor: x, y, width, height.
SCAN_BUTTON = (515, 33, 104, 30)


def missing_program():
    """The first program the checks need that is not installed, or None."""
    for program in PROGRAMS:
        if shutil.which(program) is None:
            return program
    return None


def environment(display, home, tmp, lv2_folder, server):
    """The display's environment for jackd and jalv: their own HOME and
    TMPDIR, the LV2 bundles of lv2_folder, and the JACK server named server
    that no client starts by itself."""
    return display.environment(HOME=home, TMPDIR=tmp, LV2_PATH=lv2_folder, JACK_NO_AUDIO_RESERVATION="1",
                               JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER=server)


def start_jack(env, server, rate, period):
    """jackd on its dummy driver, without real-time scheduling."""
    return subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", str(rate), "-p", str(period)],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def editor_origin(env):
    """The screen position of the deepest 900 x 500 window, the editor's."""
    text = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    found = None
    for line in text.splitlines():
        match = re.search(r"\s900x500[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
        if match:
            found = (int(match.group(1)), int(match.group(2)))
    return found


def settled_editor(env, jalv):
    """The editor's screen position once it holds still; None when jalv shows
    no editor window or ends first."""
    origin = None
    for _ in range(200):
        origin = editor_origin(env)
        if origin is not None or jalv.poll() is not None:
            break
        time.sleep(0.1)
    if origin is None:
        return None
    # jalv lays its window out in steps (the menu bar comes later): the place
    # counts once it holds still.
    for _ in range(50):
        time.sleep(0.3)
        again = editor_origin(env)
        if again == origin:
            break
        origin = again
    time.sleep(0.5)
    return origin


def click_scan(display, origin):
    """Clicks the centre of SCAN AUDIO in the editor at origin."""
    x, y, w, h = SCAN_BUTTON
    display.click(origin[0] + x + w // 2, origin[1] + y + h // 2)


def stop(processes):
    """Ends the processes that still run: terminated, killed after 20 s."""
    for process in processes:
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
