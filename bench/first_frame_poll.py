#!/usr/bin/env python3
"""Starts a program on the X display of $DISPLAY and prints the seconds from its
start until one of its windows shows a picture: a viewable top-level window whose
square of 64 x 64 pixels at (8, 8) holds more than a few colours (an empty
window, or one still filled with its background colour, holds one or two).

    first_frame_poll.py [--timeout SECONDS] [--every MS] COMMAND [ARG...]

The program is ended (by its process id) once the picture shows. It exits 1 when
the timeout passes first.

Why not xdotool and xwd in a shell loop: each look then starts a dozen
processes, which costs tens of milliseconds of both cores, every time, while
the program under test starts. Here one process talks to the X server through
libX11 (ctypes, no package beyond the standard library): a look is a tree query
and one small image, well under a millisecond."""
import ctypes
import ctypes.util
import subprocess
import sys
import time

ZPIXMAP = 2
IS_VIEWABLE = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
PROBE_X, PROBE_Y, PROBE_W, PROBE_H = 8, 8, 64, 64
# More distinct pixels than this in the probe rectangle make a picture.
FLAT_COLOURS = 2


class WindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
        ("klass", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


def load_xlib():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
    x.XGetImage.restype = ctypes.c_void_p
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XGetPixel.restype = ctypes.c_ulong
    x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x.XDestroyImage.argtypes = [ctypes.c_void_p]
    x.XFree.argtypes = [ctypes.c_void_p]
    return x


def shows_picture(x, display, window):
    """Whether the window is viewable and its probe rectangle is not flat. A window
    that goes away meanwhile only makes a request fail: the error handler ignores it."""
    attributes = WindowAttributes()
    if not x.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
        return False
    if attributes.map_state != IS_VIEWABLE:
        return False
    if attributes.width < PROBE_X + PROBE_W or attributes.height < PROBE_Y + PROBE_H:
        return False
    image = x.XGetImage(display, window, PROBE_X, PROBE_Y, PROBE_W, PROBE_H, ALL_PLANES, ZPIXMAP)
    if not image:
        return False
    try:
        colours = set()
        for py in range(PROBE_H):
            for px in range(PROBE_W):
                colours.add(x.XGetPixel(image, px, py))
                if len(colours) > FLAT_COLOURS:
                    return True
        return False
    finally:
        x.XDestroyImage(image)


def top_level_windows(x, display, root):
    root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    if not x.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent),
                        ctypes.byref(children), ctypes.byref(count)):
        return []
    windows = [children[i] for i in range(count.value)]
    if children:
        x.XFree(children)
    return windows


def main(argv):
    timeout, every = 60.0, 0.002
    while argv and argv[0].startswith("--"):
        if argv[0] == "--timeout":
            timeout = float(argv[1])
        elif argv[0] == "--every":
            every = float(argv[1]) / 1000
        else:
            sys.exit(f"first_frame_poll.py: unknown option {argv[0]}")
        argv = argv[2:]
    if not argv:
        sys.exit(__doc__)
    x = load_xlib()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("first_frame_poll.py: cannot open the display")
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    ignore_errors = handler_type(lambda _display, _event: 0)
    x.XSetErrorHandler(ignore_errors)
    root = x.XDefaultRootWindow(display)
    # Windows there before the program (none on a fresh server) are not its own.
    before = set(top_level_windows(x, display, root))

    start = time.monotonic()
    program = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = None
    try:
        while time.monotonic() - start < timeout:
            if any(shows_picture(x, display, w) for w in top_level_windows(x, display, root) if w not in before):
                shown = time.monotonic() - start
                break
            if program.poll() is not None:
                break
            time.sleep(every)
    finally:
        if program.poll() is None:
            program.terminate()
        program.wait()
    if shown is None:
        print("no picture", file=sys.stderr)
        return 1
    print(f"{shown:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
