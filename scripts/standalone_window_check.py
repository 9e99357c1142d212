#!/usr/bin/python3
"""The Standalone's window says whether an audio device runs.

    standalone_window_check.py STANDALONE

Starts the Standalone program under Xvfb twice, each time with a HOME of its
own so that no saved audio settings are read: first where no audio device can
run (no JACK server, and a machine without sound cards), when its title must
read "Tamberlyn - no audio device is running"; then beside a JACK server on its
dummy driver, which it opens, when its title must read "Tamberlyn". Exits 77
(skipped) where Xvfb, JACK or xwininfo is missing; the first case is skipped on
a machine with a sound card, where a device may run.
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
import xvfb_session  # noqa: E402

SKIPPED = 77
NO_DEVICE = "Tamberlyn - no audio device is running"
WITH_DEVICE = "Tamberlyn"


def window_titles(env):
    """The names of the top-level windows the program shows."""
    return [w[0] for w in xvfb_session.windows(env) if w[0].startswith("Tamberlyn")]


def settled_title(env, program, seconds=30.0):
    """The program's window title once it holds still for a second; None when
    no window shows or the program ends first."""
    deadline = time.monotonic() + seconds
    last, since = None, time.monotonic()
    while time.monotonic() < deadline and program.poll() is None:
        titles = window_titles(env)
        title = titles[0] if titles else None
        if title != last:
            last, since = title, time.monotonic()
        elif title is not None and time.monotonic() - since >= 1.0:
            return title
        time.sleep(0.1)
    return None


def sound_cards():
    try:
        with open("/proc/asound/cards") as cards:
            return "no soundcards" not in cards.read()
    except OSError:
        return False


def run_case(display, standalone, name, expected, with_jack):
    home = tempfile.mkdtemp(prefix="tamberlyn_standalone_")
    server = "tamberlyn_standalone_%d" % os.getpid()
    env = jalv_session.environment(display, home, home, home, server)
    jack = program = None
    try:
        if with_jack:
            jack = jalv_session.start_jack(env, server, 48000, 512)
            if subprocess.run(["jack_wait", "-w", "-t", "10"], env=env, capture_output=True).returncode != 0:
                print("skipped: the JACK server did not start")
                return None
        program = subprocess.Popen([standalone], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        title = settled_title(env, program)
        if title != expected:
            return "%s: the window's title is %r, not %r" % (name, title, expected)
        print("standalone %s: %r" % (name, title))
        return ""
    finally:
        jalv_session.stop((program, jack))
        shutil.rmtree(home, ignore_errors=True)


def main():
    standalone = os.path.abspath(sys.argv[1])
    for program in ("Xvfb", "jackd", "jack_wait", "xwininfo"):
        if shutil.which(program) is None:
            print("skipped: %s is not installed" % program)
            return SKIPPED
    failures = []
    with xvfb_session.Display() as display:
        if sound_cards():
            print("standalone without a device: skipped, this machine has a sound card")
        else:
            failures.append(run_case(display, standalone, "without a device", NO_DEVICE, with_jack=False))
        failures.append(run_case(display, standalone, "beside a JACK server", WITH_DEVICE, with_jack=True))
    failures = [f for f in failures if f]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
