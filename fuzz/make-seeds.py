#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus (fuzz/corpus/<target>/seed-*).

The demo content's texts are copied in; packages and zip archives are made
here byte by byte, so hostile ones (climbing names, links, bombs, damaged
streams) can be made that no writer of ours would make. Regression inputs of
fixed crashes are kept beside them under their own names (crash-*); this
script never touches those. The package seeds seed-bxp-* are the package
writer's own work: the first byte (the target, see fuzz_package.cpp) followed
by "bxp pack demo/packages/sq5/SQ5_Core" (0x00) or ".../SQ5_AU" (0x02).
"""
import io
import os
import pathlib
import stat
import struct
import zipfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent
DEMO = ROOT.parent / "demo" / "content"
CORPUS = ROOT / "corpus"


def put(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    (folder / ("seed-" + name)).write_bytes(data)


def demo(path):
    return (DEMO / path).read_bytes()


# --- packages: 4-byte index length, index "name~size" lines, zlib streams ----

def package(entries, newline=b"\r\n", sizes=None):
    index, body = b"", b""
    for i, (name, content) in enumerate(entries):
        stream = content if isinstance(content, (bytes, bytearray)) and sizes == "raw" else zlib.compress(content)
        size = len(stream) if not sizes or sizes == "raw" else sizes[i]
        index += name.encode() + b"~" + str(size).encode() + newline
        body += stream
    return struct.pack("<i", len(index)) + index + body


def packages():
    # The first byte picks the package target (see fuzz_package.cpp).
    main, top, au = b"\x00", b"\x01", b"\x02"
    put("fuzz_package", "main", main + package([
        ("Presets\\Factory\\Bass\\Acid Line.pl4preset", b"[Preset]\nName=Acid Line\n" * 4),
        ("Kits\\Factory Drums.pl4kit", b"kit" * 50)]))
    put("fuzz_package", "sounds", main + package([
        ("data\\sounds\\Kit\\Kick CS 01_s.wav", b"RIFF" + bytes(200))]))
    put("fuzz_package", "au-bundle", au + package([
        ("SQ5.component\\Contents\\Info.plist", b"<plist/>"),
        ("SQ5.component\\Contents\\MacOS\\SQ5", b"\x7fELF" + bytes(64))]))
    put("fuzz_package", "climbing", main + package([
        ("..\\..\\escaped.txt", b"out"), ("/tmp/absolute.txt", b"abs"),
        ("a\\..\\..\\b.txt", b"b"), ("C:\\drive.txt", b"c")]))
    put("fuzz_package", "same-landing", top + package([
        ("Dir\\File.TXT", b"one"), ("dir/file.txt", b"two"), ("dir\\file.txt\\x", b"three")]))
    put("fuzz_package", "bomb", main + package([("big.bin", bytes(4 * 1024 * 1024))]))
    put("fuzz_package", "damaged-stream", main + package(
        [("x.txt", b"\x78\x9c\xff\xff\xff\xff"), ("y.txt", zlib.compress(b"y")[:-3])], sizes="raw"))
    put("fuzz_package", "size-beyond-file", main + package([("x.txt", b"x")], sizes=[1 << 40]))
    put("fuzz_package", "index-too-long", main + struct.pack("<i", 0x7fffffff) + b"a~1\r\n")
    put("fuzz_package", "negative-index", main + struct.pack("<i", -5) + b"a~1\n")
    put("fuzz_package", "lf-index", main + package([("a.txt", b"a"), ("b\\c.txt", b"c")], newline=b"\n"))
    put("fuzz_package", "ds-store-and-zip", main + package([
        ("x\\.DS_Store", b"junk"), ("inner.zip", b"PK\x05\x06" + bytes(18))]))


# --- zip archives ------------------------------------------------------------

def zip_bytes(members):
    """members: (name, data, mode); a mode with S_IFLNK makes a link to data."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return out.getvalue()


FILE, DIR, LINK = stat.S_IFREG | 0o644, stat.S_IFDIR | 0o755, stat.S_IFLNK | 0o777


def zips():
    put("fuzz_zip", "bundle", zip_bytes([
        ("pl4_plugins/", b"", DIR),
        ("pl4_plugins/Pelorin4.vst/Contents/Info.plist", b"<plist/>", FILE),
        ("pl4_plugins/Pelorin4.vst/Contents/MacOS/Pelorin4", b"#!/bin/sh\n", stat.S_IFREG | 0o755),
        ("pl4_plugins/Pelorin4.vst/Contents/Current", b"MacOS", LINK),
        ("__MACOSX/._Pelorin4.vst", b"meta", FILE)]))
    put("fuzz_zip", "two-top-items", zip_bytes([("a.txt", b"a", FILE), ("b/c.txt", b"c", FILE)]))
    put("fuzz_zip", "climbing", zip_bytes([
        ("../escaped.txt", b"x", FILE), ("/tmp/absolute.txt", b"x", FILE),
        ("a/../../b.txt", b"x", FILE)]))
    put("fuzz_zip", "through-link", zip_bytes([
        ("out", "..", LINK), ("out/escaped.txt", b"x", FILE)]))
    put("fuzz_zip", "link-to-file-then-file", zip_bytes([
        ("top/passwd", "/etc/passwd", LINK), ("top/passwd", b"overwritten", FILE)]))
    put("fuzz_zip", "setuid", zip_bytes([("top/tool", b"#!/bin/sh\n", stat.S_IFREG | 0o4755),
                                         ("top/locked/", b"", stat.S_IFDIR | 0o000),
                                         ("top/locked/f", b"f", FILE)]))
    put("fuzz_zip", "bomb", zip_bytes([("big.bin", bytes(8 * 1024 * 1024), FILE)]))


# --- texts -------------------------------------------------------------------

def texts():
    for name in ["static/pm4.ini", "manager.ini", "accounts.ini", "locations.ini", "catalog.ini"]:
        put("fuzz_ini", name.replace("/", "-"), demo(name))
    put("fuzz_ini", "installer", "[General]\r\nVersion=1.2.7\r\nHomeScreen=1\r\n\r\n[Packages]\r\n"
        "SQ5_Core=1\r\n; comment\r\n# other comment\r\nnot a key\r\n[unfinished\r\n")
    put("fuzz_ini", "bom-utf8", b"\xef\xbb\xbf[General]\nUsePL3=1\n")
    put("fuzz_ini", "utf16le", b"\xff\xfe" + "[General]\r\nKey=Wert \u00e4\r\n".encode("utf-16-le"))
    put("fuzz_ini", "utf16be", b"\xfe\xff" + "[General]\rKey=x\r".encode("utf-16-be"))
    put("fuzz_ini", "with-set", b"[A]\nk=1\n\x00A\x00k\x002")
    put("fuzz_ini", "set-new-section", b"key=top\n\x00New Section\x00Key\x00value with = sign")
    put("fuzz_ini", "lone-cr-mixed", b"[S]\rk=v\r\n\nk2 = v2")

    locations = demo("locations.ini").replace(b"{MIRROR0}", b"https://m0.example.com/") \
        .replace(b"{MIRROR1}", b"https://files.mirrorhost.net/").replace(b"{MIRROR2}", b"https://m2.example.com/")
    catalog = demo("catalog.ini")
    for i, manifest in enumerate(sorted((DEMO / "manifests").iterdir())):
        put("fuzz_catalog", manifest.stem, bytes([i * 37 % 256]) + locations + b"\x00" + catalog + b"\x00"
            + manifest.read_bytes())
    put("fuzz_catalog", "many-products", b"\x20" + locations + b"\x00"
        + b"".join(b"[P%d]\nName=p\nStatus=OK\nManifest=m\n" % i for i in range(30)) + b"\x00"
        + b"[General]\nVersion=1\n" + b"".join(b"[K%d]\nSize=1\nLocation=1:x\n" % i for i in range(12)))
    put("fuzz_catalog", "code3-and-hex", b"\x80[Locations]\n1=https://a/\n[Priority]\nMode=$2\x00"
        b"[PL4]\nmacName=P\nmacManifest=m\nStatus=OK\nNew=0x7fffffff\x00"
        b"[General]\nVersion=412\n[A]\nTarget=MACAPP\nLocation=3:XYZ\nPID=77\nVersion=0xFFFFFFFF\n"
        b"Size=-2147483648\nLocation1=1:alt\nLocation2=2:alt2\nConvert=1\n")

    answers = {
        "login": "OK[N=Dana Demo][E=dana@example.com]",
        "login-unclosed": "OK[N=Dana[E=",
        "refused": "ERROR: unknown key",
        "status": "OK\r\n",
        "version": "1.2.8",
        "version-suffix": "1.2.7a",
        "version-error": "ERROR: 404",
        "hex": "0xFFFFFFFF",
        "utf16": "\ufeffOK[N=\u00c4rger]".encode("utf-16-le").decode("latin-1"),
    }
    for name, text in answers.items():
        put("fuzz_server_answers", name, text.encode("latin-1") if name == "utf16" else text)
    put("fuzz_server_answers", "demo-version", demo("static/pm4mac.ver"))
    put("fuzz_server_answers", "demo-status", demo("static/status4.txt"))

    # Two bytes first: the range asked for (2: bytes 1000-1999) and whether
    # the file's length (5000) is known, then the header lines.
    put("fuzz_content_range", "resume",
        "\x02\x01HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-1999/5000\r\n\r\n")
    put("fuzz_content_range", "probe-of-the-manifests-size",
        "\x00\x00HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999999/5000000\r\n\r\n")
    put("fuzz_content_range", "redirect-then-resume",
        "\x01\x01HTTP/1.1 302 Found\r\nLocation: https://m/\r\nContent-Range: bytes 5-9/10\r\n\r\n"
        "HTTP/1.1 206 Partial Content\r\ncontent-range: BYTES 0-999/5000\r\n\r\n")
    put("fuzz_content_range", "hostile", "\x02\x00Content-Range: bytes -5-9/10\nContent-Range: bytes 99999999999999999999-1/2\n"
        "Content-Range: bytes */100\nContent-Range: bytes 1/2-3\nContent-Range: bytes 1000-1999/1125899906842624\n")

    plan = ("pelorin-install-plan 1\nroot\t/\nstaging\t/home/ann/Music/Pelorin4/Installer\n"
            "place\tpl4_plugins.zip\tpl4_plugins/Pelorin4.vst\t/Library/Audio/Plug-Ins/VST\n"
            "place\tpl4_aps.zip\tPelorin4.app\t/Applications\n"
            "remove\tPelorin4.aaxplugin\t/Library/Application Support/Avid/Audio/Plug-Ins\n")
    put("fuzz_install_plan", "plan", plan.encode())
    put("fuzz_install_plan", "shell-line", b"rm -rf '/Applications/Pelorin4.app'; mv -f 'a' 'b'\n")
    put("fuzz_install_plan", "climbing", plan.replace("pl4_plugins/Pelorin4.vst",
                                                      "../Pelorin4.vst").encode())
    put("fuzz_applescript", "plugins",
        'set pluginsFolder to "\'/Library/Audio/Plug-Ins/VST\'"\r'
        'set musicFolder to (path to music folder as text)\r'
        'tell application "Finder"\r'
        'open file (musicFolder & "Pelorin 4:Installer:pl4_plugins.zip")\r'
        'end tell\r'
        'do shell script "mkdir -p " & pluginsFolder & "; cp -R \'x\' " & pluginsFolder with administrator privileges\r')
    put("fuzz_applescript", "quoted-form",
        'set p to quoted form of "it\'s \\"here\\"\\\\"\nset q to (p & "\\t" & p)\ndo shell script "echo " & q\n')
    put("fuzz_applescript", "open-climbing",
        'tell application "Finder"\ropen file "Macintosh HD:Users:..:x.zip"\rend tell\r')
    put("fuzz_applescript", "undefined", 'do shell script "ls " & nowhere\r')


if __name__ == "__main__":
    packages()
    zips()
    texts()
