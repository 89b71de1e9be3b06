#!/usr/bin/env python3
"""Writes the seed inputs of the archive, PNG and minisign targets, which are binary or long:
tar archives (plain, for the target to compress, and one compressed), small PNG files of every
colour type and bit depth, and public keys and signature files. Run it again after changing it;
the files it writes are committed."""

import base64
import gzip
import io
import os
import struct
import tarfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, target, "corpus")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def tar_of(entries, fmt=tarfile.GNU_FORMAT):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=fmt) as archive:
        for entry in entries:
            kind, name = entry[0], entry[1]
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            data = b""
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
            elif kind == "file":
                data = entry[2]
                info.size = len(data)
                info.mode = 0o644
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = entry[2]
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = entry[2]
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            elif kind == "device":
                info.type = tarfile.CHRTYPE
                info.devmajor, info.devminor = 1, 3
            archive.addfile(info, io.BytesIO(data) if data else None)
    return buffer.getvalue()


def archives():
    bundle = [
        ("dir", "app/"),
        ("dir", "app/bin/"),
        ("file", "app/bin/lumivale", b"\x7fELF program"),
        ("symlink", "app/lib", "bin"),
        ("file", "app/share/icon.png", b"icon"),
    ]
    write("archive_extract", "bundle", tar_of(bundle))
    write("archive_extract", "bundle-gzip", gzip.compress(tar_of(bundle), mtime=0))
    write("archive_extract", "pax-long-name",
          tar_of([("file", "a/" + "b" * 200 + "/c", b"long")], tarfile.PAX_FORMAT))
    write("archive_extract", "absolute", tar_of([("file", "/tmp/lumivale-escape", b"out")]))
    write("archive_extract", "dot-dot", tar_of([("file", "../escape", b"out")]))
    write("archive_extract", "inner-dot-dot", tar_of([("file", "a/../../escape", b"out")]))
    write("archive_extract", "link-out", tar_of([("symlink", "out", "../..")]))
    write("archive_extract", "through-link",
          tar_of([("symlink", "up", "."), ("file", "up/file", b"through")]))
    write("archive_extract", "link-chain",
          tar_of([("dir", "d/"), ("symlink", "d/a", "b"), ("symlink", "d/b", "..")]))
    write("archive_extract", "link-loop", tar_of([("symlink", "a", "b"), ("symlink", "b", "a")]))
    write("archive_extract", "link-climb-inside",
          tar_of([("dir", "a/"), ("file", "c", b"c"), ("symlink", "a/b", "../c")]))
    write("archive_extract", "hardlink-out", tar_of([("hardlink", "h", "../canary")]))
    write("archive_extract", "hardlink-inside",
          tar_of([("file", "f", b"f"), ("hardlink", "h", "f")]))
    write("archive_extract", "hardlink-through-link",
          tar_of([("symlink", "l", "/tmp"), ("hardlink", "h", "l")]))
    write("archive_extract", "fifo-and-device", tar_of([("fifo", "pipe"), ("device", "null")]))
    write("archive_extract", "empty-name", tar_of([("file", "./", b"x")]))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour, rows, extra=b"", interlace=0):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def pngs():
    write("png", "gray-1", png(8, 2, 1, 0, [b"\xaa", b"\x55"]))
    write("png", "gray-8", png(2, 2, 8, 0, [b"\x00\xff", b"\x80\x40"]))
    write("png", "gray-16", png(1, 2, 16, 0, [b"\x12\x34", b"\xff\xff"]))
    write("png", "gray-alpha", png(2, 1, 8, 4, [b"\x10\x80\x20\xff"]))
    write("png", "rgb", png(2, 1, 8, 2, [b"\xff\x00\x00\x00\xff\x00"]))
    write("png", "rgb-16", png(1, 1, 16, 2, [b"\xff\xff\x00\x00\x12\x34"]))
    write("png", "rgba", png(1, 2, 8, 6, [b"\x01\x02\x03\x04", b"\x05\x06\x07\x08"]))
    palette = chunk(b"PLTE", b"\xff\x00\x00\x00\xff\x00") + chunk(b"tRNS", b"\x80")
    write("png", "palette-trns", png(4, 1, 2, 3, [b"\x14"], palette))
    write("png", "gray-trns", png(2, 1, 8, 0, [b"\x07\x08"], chunk(b"tRNS", b"\x00\x07")))
    # Adam7 with every pass present: a 3x3 image has passes 1, 4, 6 and 7 only, so each pass's
    # rows are written out here for an 8x8 gray image.
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, 8, dy):
            raw += b"\x00" + bytes((x * 16 + y) & 0xFF for x in range(x0, 8, dx))
    header = struct.pack(">IIBBBBB", 8, 8, 8, 0, 0, 0, 1)
    write("png", "interlaced", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
          chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    full = png(2, 2, 8, 6, [b"\x00" * 8, b"\xff" * 8])
    write("png", "cut-short", full[:-20])
    write("png", "too-large", b"\x89PNG\r\n\x1a\n" +
          chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)))
    with open(os.path.join(HERE, "..", "icons", "32x32.png"), "rb") as icon:
        write("png", "icon", icon.read())


def minisign():
    # The configured update key, as the build passes it, and a key file of a key made by minisign.
    configured = ("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUI5NjZGRkQ5QkJFOUM5QwpSV1Nj"
                  "bkw2Yi9XK1c2Mjg4Z0RDamZlYkEycFRlL1pyeFJpQlBjZjIzelBvS3pHT3NVU255T0tpcwo=")
    write("minisign", "key-configured", b"\x00" + configured.encode())
    key_file = base64.b64decode(configured)
    write("minisign", "key-file", b"\x01" + key_file)
    write("minisign", "key-file-crlf", b"\x01" + key_file.replace(b"\n", b"\r\n"))
    write("minisign", "key-legacy-algorithm", b"\x01" + key_file.replace(b"RWSc", b"RUSc"))
    # Made by minisign with a key of its own, so they name another key than the target's.
    signature = (b"untrusted comment: signature from minisign secret key\n"
                 b"RUSjQY92iO2fvFeei+huNLc/fbm+dgRAun6oW7Z5jB7b2evT12iUFlzbzIMlzuwrTY4IOplTslBgcQsy"
                 b"cLog0P9Zd3FBJM6GTQ0=\n"
                 b"trusted comment: lumivale 0.1.3 linux-x86_64\n"
                 b"nLrUNklYK4hgSw69hJn8yWjMEpvS/jfgviEfN++4rvYK9AF5vy1UZpZSGxIJRGTVd0H9Ttnj7YSYn1WJ"
                 b"BrOdCQ==\n")
    write("minisign", "key-other", b"\x01untrusted comment: minisign public key BC9FED88768F41A3\n"
          b"RWSjQY92iO2fvKV5WaI1nyHXJ7VKrLQFKuqH24kS6qoJeSw234qoA0zB\n")
    write("minisign", "signature-other-key", b"\x02" + signature + b"\x00archive bytes")
    write("minisign", "signature-legacy", b"\x02" + signature.replace(b"RUSc", b"RWSc") + b"\x00x")
    write("minisign", "own-signature", b"\x03archive bytes\x00lumivale 0.1.3 linux-x86_64\x00"
          b"signature from minisign secret key\x00\x00\x00\x00")
    write("minisign", "own-signature-changed", b"\x03archive\x00trusted\x00free text\x00\x00\x1c\x01")
    write("minisign", "own-signature-empty", b"\x03\x00\x00\x00\x01\x00\x20")


archives()
pngs()
minisign()
