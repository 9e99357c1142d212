"""A virtual X display for the editor's screenshots and window checks.

Starts Xvfb with its screen kept in a file (Xvfb's -fbdir), reads that file
as an image, moves and clicks the mouse through the XTEST extension, and
reads and writes the PPM and PNG images the checks compare. Only Python's
standard library and the X client libraries are used.
"""

import ctypes
import ctypes.util
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import zlib


class Unavailable(Exception):
    """Xvfb or the X client libraries are not installed here."""


class Image:
    """Rows of 8-bit RGB pixels."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        rows = bytearray()
        for row in range(y, y + height):
            start = 3 * (row * self.width + x)
            rows += self.rgb[start:start + 3 * width]
        return Image(width, height, bytes(rows))


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(path + " is not an 8-bit binary PPM file")
    width, height = int(fields[1]), int(fields[2])
    return Image(width, height, data[at:at + 3 * width * height])


def write_png(path, image):
    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = 3 * image.width
    raw = b"".join(b"\x00" + image.rgb[y * stride:(y + 1) * stride] for y in range(image.height))
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def read_xwd(path):
    """The screen of Xvfb's -fbdir file: an XWD image of 24-bit TrueColor."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    colours = fields[19]
    if bits_per_pixel != 32 or depth != 24:
        raise ValueError("the screen is not 24-bit colour at 32 bits a pixel")
    at = header_size + 12 * colours
    order = "<" if byte_order == 0 else ">"
    shift = lambda mask: (mask & -mask).bit_length() - 1
    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rgb = bytearray(3 * width * height)
    for y in range(height):
        row = data[at + y * bytes_per_line:at + y * bytes_per_line + 4 * width]
        for x, (value,) in enumerate(struct.iter_unpack(order + "I", row)):
            i = 3 * (y * width + x)
            rgb[i] = (value >> rs) & 0xFF
            rgb[i + 1] = (value >> gs) & 0xFF
            rgb[i + 2] = (value >> bs) & 0xFF
    return Image(width, height, bytes(rgb))


def read_xwd_pixel(path, x, y):
    """One pixel of Xvfb's -fbdir screen file, without reading the rest."""
    with open(path, "rb") as f:
        fields = struct.unpack(">25I", f.read(100))
        header_size, byte_order, bytes_per_line = fields[0], fields[7], fields[12]
        red_mask, green_mask, blue_mask = fields[14:17]
        f.seek(header_size + 12 * fields[19] + y * bytes_per_line + 4 * x)
        (value,) = struct.unpack(("<" if byte_order == 0 else ">") + "I", f.read(4))
    shift = lambda mask: (mask & -mask).bit_length() - 1
    return tuple((value >> shift(mask)) & 0xFF for mask in (red_mask, green_mask, blue_mask))


def windows(env):
    """The top-level windows of the display in env: (name, width, height,
    x, y), with "" for a window without a name."""
    text = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    found = []
    for line in text.splitlines():
        match = re.search(r'0x[0-9a-f]+ (?:"([^"]*)"|\(has no name\)).*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s', line)
        if match:
            found.append((match.group(1) or "",) + tuple(int(v) for v in match.groups()[1:]))
    return found


class Display:
    """An Xvfb server on a free display number, stopped on exit."""

    def __init__(self, width=1024, height=640):
        if shutil.which("Xvfb") is None:
            raise Unavailable("Xvfb is not installed")
        self.folder = tempfile.mkdtemp(prefix="tamberlyn_xvfb_")
        self.size = (width, height)
        self.process = None
        self.name = None
        self._x11 = None
        self._xtst = None
        self._display = None

    def __enter__(self):
        for number in range(90, 140):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            process = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % self.size, "-fbdir", self.folder,
                 "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists("/tmp/.X11-unix/X%d" % number) and os.path.exists(self.screen_file()):
                    break
                if process.poll() is not None:
                    break
                time.sleep(0.05)
            if process.poll() is None and os.path.exists(self.screen_file()):
                self.process = process
                self.name = ":%d" % number
                return self
            process.kill()
            process.wait()
        raise RuntimeError("no display number free for Xvfb")

    def __exit__(self, *exc):
        if self._display is not None:
            self._x11.XCloseDisplay(self._display)
        if self.process is not None:
            self.process.terminate()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def environment(self, **extra):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def screen_file(self):
        return os.path.join(self.folder, "Xvfb_screen0")

    def screenshot(self):
        return read_xwd(self.screen_file())

    def pixel(self, x, y):
        return read_xwd_pixel(self.screen_file(), x, y)

    def _connect(self):
        if self._display is None:
            x11 = ctypes.util.find_library("X11")
            xtst = ctypes.util.find_library("Xtst")
            if x11 is None or xtst is None:
                raise Unavailable("libX11 or libXtst is missing")
            self._x11 = ctypes.CDLL(x11)
            self._xtst = ctypes.CDLL(xtst)
            self._x11.XOpenDisplay.restype = ctypes.c_void_p
            self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
            self._x11.XFlush.argtypes = [ctypes.c_void_p]
            self._x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
            self._x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
            self._xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                        ctypes.c_ulong]
            self._xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            self._display = self._x11.XOpenDisplay(self.name.encode())
            if not self._display:
                raise RuntimeError("cannot open display " + self.name)
        return self._display

    def move(self, x, y):
        display = self._connect()
        self._xtst.XTestFakeMotionEvent(display, -1, int(x), int(y), 0)
        self._x11.XSync(display, 0)

    def press_key(self, name):
        """Presses and releases the key of an X keysym name ("Return")."""
        self.press_keys(name)

    def press_keys(self, *names):
        """Presses the keys of X keysym names in turn and releases them the
        other way round: press_keys("Alt_L", "m") types Alt+M."""
        display = self._connect()
        self._x11.XStringToKeysym.restype = ctypes.c_ulong
        self._x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self._x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        codes = [self._x11.XKeysymToKeycode(display, self._x11.XStringToKeysym(n.encode())) for n in names]
        for code in codes:
            self._xtst.XTestFakeKeyEvent(display, code, 1, 0)
            self._x11.XSync(display, 0)
            time.sleep(0.05)
        for code in reversed(codes):
            self._xtst.XTestFakeKeyEvent(display, code, 0, 0)
            self._x11.XSync(display, 0)
            time.sleep(0.05)

    def focus_under_pointer(self):
        """Gives the keyboard to whichever window is under the pointer, as
        the X server does before a client takes the focus (there is no window
        manager to give it back)."""
        display = self._connect()
        self._x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        # PointerRoot, RevertToPointerRoot, CurrentTime.
        self._x11.XSetInputFocus(display, 1, 1, 0)
        self._x11.XSync(display, 0)

    def double_click(self, x, y):
        """Two clicks of the first button, quicker than a toolkit's
        double-click time."""
        display = self._connect()
        self.move(x, y)
        time.sleep(0.15)
        for _ in range(2):
            self._xtst.XTestFakeButtonEvent(display, 1, 1, 0)
            self._x11.XSync(display, 0)
            time.sleep(0.03)
            self._xtst.XTestFakeButtonEvent(display, 1, 0, 0)
            self._x11.XSync(display, 0)
            time.sleep(0.03)

    def click(self, x, y):
        display = self._connect()
        self.move(x, y)
        time.sleep(0.15)
        self._xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        self._x11.XSync(display, 0)
        time.sleep(0.1)
        self._xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        self._x11.XSync(display, 0)


# Where SCAN AUDIO sits in the editor (its bounds: 515, 33, 104 x 30).
SCAN_BUTTON_CENTRE = (515 + 52, 33 + 15)


class WindowTool:
    """build/.../tools/tamberlyn_window on a display: the editor in a window
    over a processor that a headless host plays a generated song through."""

    def __init__(self, display, tool, out_folder, press=False):
        self.home = tempfile.mkdtemp(prefix="tamberlyn_home_")
        tmp = os.path.join(self.home, "tmp")
        os.mkdir(tmp)
        self.documents = os.path.join(self.home, "Documents")
        os.mkdir(self.documents)
        arguments = [tool, out_folder] + (["--press"] if press else [])
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True,
                                        env=display.environment(HOME=self.home, TMPDIR=tmp))
        self.lines = []
        self.window = None

    def wait_for(self, prefix, seconds=120.0):
        """The first line from the tool that starts with prefix; None when the
        tool ends first. Every line read is kept in self.lines."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if line == "":
                return None
            line = line.strip()
            self.lines.append(line)
            if line.startswith("window "):
                self.window = tuple(int(v) for v in line.split()[1:5])
            if line.startswith(prefix):
                return line
        return None

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        errors = self.process.stderr.read()
        shutil.rmtree(self.home, ignore_errors=True)
        return self.process.returncode, errors
