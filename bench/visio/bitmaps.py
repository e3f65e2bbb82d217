#!/usr/bin/env python3
"""Writes a VDX drawing of COUNT embedded bitmaps on one A3 page to OUT.

usage: bitmaps.py COUNT OUT

The bitmaps take turns being PNG, JPEG, BMP and DIB: the last two are device-independent bitmaps
as drawings hold them (24 bits, and 8 bits with a palette), which the reader turns into BMP
files. Each is a different 320 x 240 piece of one photograph-like picture (ImageMagick's plasma
fractal), so that none is stored twice and each compresses as a photograph does. ImageMagick's
`convert` makes the picture and writes the JPEGs.
"""
import base64
import struct
import subprocess
import sys
import zlib

W, H = 320, 240
SOURCE_W, SOURCE_H = 1600, 1200
PAGE_W, PAGE_H = 16.54, 11.69  # A3 landscape, inches
KINDS = ("PNG", "JPEG", "BMP", "DIB")


def source():
    """The whole picture as rows of RGB bytes."""
    ppm = subprocess.run(["convert", "-seed", "7", "-size", f"{SOURCE_W}x{SOURCE_H}", "plasma:fractal", "-depth", "8",
                          "ppm:-"], capture_output=True, check=True).stdout
    data = ppm[ppm.index(b"255\n") + 4:]
    return [data[y * SOURCE_W * 3:(y + 1) * SOURCE_W * 3] for y in range(SOURCE_H)]


def piece(rows, i):
    dx, dy = (i * 53) % (SOURCE_W - W), (i * 37) % (SOURCE_H - H)
    return [row[dx * 3:(dx + W) * 3] for row in rows[dy:dy + H]]


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows), 6)) + chunk(b"IEND", b""))


def jpeg(rows):
    ppm = b"P6\n%d %d\n255\n" % (W, H) + b"".join(rows)
    return subprocess.run(["convert", "ppm:-", "-quality", "85", "jpeg:-"], input=ppm, capture_output=True,
                          check=True).stdout


def dib(rows, bits):
    """A BITMAPINFOHEADER, its palette for 8 bits, and the rows bottom up, each padded to 4 bytes."""
    if bits == 24:
        palette = b""
        lines = [bytes(c for x in range(W) for c in (row[3 * x + 2], row[3 * x + 1], row[3 * x])) for row in rows]
    else:  # 3 bits red, 3 green, 2 blue
        palette = b"".join(bytes((b * 85, g * 36, r * 36, 0)) for r in range(8) for g in range(8) for b in range(4))
        lines = [bytes((row[3 * x] // 32) << 5 | (row[3 * x + 1] // 32) << 2 | row[3 * x + 2] // 64 for x in range(W))
                 for row in rows]
    stride = (len(lines[0]) + 3) & ~3
    body = b"".join(line.ljust(stride, b"\0") for line in reversed(lines))
    header = struct.pack("<IiiHHIIiiII", 40, W, H, 1, bits, 0, len(body), 2835, 2835, 256 if bits == 8 else 0, 0)
    return header + palette + body


def foreign(kind, rows):
    if kind == "PNG":
        return "PNG", png(rows)
    if kind == "JPEG":
        return "JPEG", jpeg(rows)
    # A bitmap of any other compression type is a DIB.
    return "BMP", dib(rows, 24 if kind == "BMP" else 8)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    count, out = int(sys.argv[1]), sys.argv[2]
    picture = source()
    columns = max(1, int(count ** 0.5 * 1.3))
    cell_w = PAGE_W / columns
    rows_n = (count + columns - 1) // columns
    cell_h = PAGE_H / rows_n
    width = min(cell_w, cell_h * W / H) * 0.9
    height = width * H / W
    shapes = []
    for i in range(count):
        compression, data = foreign(KINDS[i % len(KINDS)], piece(picture, i))
        x = (i % columns + 0.5) * cell_w
        y = PAGE_H - (i // columns + 0.5) * cell_h
        shapes.append(
            f'<Shape ID="{i + 1}" Type="Foreign"><XForm><PinX>{x:.4f}</PinX><PinY>{y:.4f}</PinY>'
            f"<Width>{width:.4f}</Width><Height>{height:.4f}</Height><LocPinX>{width / 2:.4f}</LocPinX>"
            f"<LocPinY>{height / 2:.4f}</LocPinY><Angle>0</Angle></XForm>"
            f"<Foreign><ImgOffsetX>0</ImgOffsetX><ImgOffsetY>0</ImgOffsetY><ImgWidth>{width:.4f}</ImgWidth>"
            f"<ImgHeight>{height:.4f}</ImgHeight></Foreign>"
            f'<ForeignData ForeignType="Bitmap" CompressionType="{compression}">{base64.b64encode(data).decode()}'
            "</ForeignData></Shape>")
    with open(out, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                '<VisioDocument xmlns="http://schemas.microsoft.com/visio/2003/core"><Pages>'
                f'<Page ID="0" NameU="Page-1" Name="Page-1"><PageSheet><PageProps><PageWidth>{PAGE_W}</PageWidth>'
                f"<PageHeight>{PAGE_H}</PageHeight></PageProps></PageSheet><Shapes>" + "".join(shapes)
                + "</Shapes></Page></Pages></VisioDocument>\n")


main()
