#!/usr/bin/env python3
"""Writes the X server's current pointer image as a PAM file (RGBA) and prints
one line: "NAME WIDTH HEIGHT LEFT TOP", where LEFT TOP is the image's position
on the screen (the pointer's position less its hot spot) and NAME the cursor's
name when the program that set it gave one ("-" otherwise).

    tools/cursor-image.py OUT.pam

A screenshot of the root window never shows the pointer; tools/phase-walk.sh
lays this image over its screenshots so the pointer's shape can be seen.
Needs only libX11 and libXfixes (ctypes), no Python packages."""

import ctypes
import ctypes.util
import sys


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_short),
        ("y", ctypes.c_short),
        ("width", ctypes.c_ushort),
        ("height", ctypes.c_ushort),
        ("xhot", ctypes.c_ushort),
        ("yhot", ctypes.c_ushort),
        ("cursor_serial", ctypes.c_ulong),
        ("pixels", ctypes.POINTER(ctypes.c_ulong)),
        ("atom", ctypes.c_ulong),
        ("name", ctypes.c_char_p),
    ]


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    xfixes.XFixesQueryExtension.argtypes = [
        ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]

    display = x11.XOpenDisplay(None)
    if not display:
        print("cursor-image: cannot open the display", file=sys.stderr)
        return 1
    event, error = ctypes.c_int(), ctypes.c_int()
    if not xfixes.XFixesQueryExtension(display, ctypes.byref(event), ctypes.byref(error)):
        print("cursor-image: no XFIXES extension", file=sys.stderr)
        return 1
    image = xfixes.XFixesGetCursorImage(display)
    if not image:
        print("cursor-image: no cursor image", file=sys.stderr)
        return 1
    c = image.contents
    data = bytearray()
    for i in range(c.width * c.height):
        argb = c.pixels[i] & 0xFFFFFFFF
        a, r, g, b = argb >> 24, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF
        if a:  # premultiplied alpha
            r, g, b = (min(255, v * 255 // a) for v in (r, g, b))
        data += bytes((r, g, b, a))
    with open(sys.argv[1], "wb") as out:
        out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                  % (c.width, c.height))
        out.write(data)
    name = c.name.decode(errors="replace") if c.name else ""
    print(name or "-", c.width, c.height, c.x - c.xhot, c.y - c.yhot)
    x11.XFree(image)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
