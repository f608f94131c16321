#!/usr/bin/env python3
"""Draws the window's icon and banner (750 x 60, 24 bits per pixel).

The icon holds six images, 32 bits per pixel with alpha: the large 85 x 85 drawing, a 256 pixel
one for Explorer's large views, and 48, 32, 24 and 16 pixel ones for the title bar, the task bar
and Explorer's lists, drawn with bolder shapes and smoothed edges so that they stay legible at that
size (24 is what the title bar and the task bar take at 144 DPI). All are our own drawings, made from shapes
and a small pixel font; run to write kestrel.ico and banner.bmp beside this script.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

FONT = {  # 5 x 7 capitals, one string per row
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "/": ["00001", "00010", "00010", "00100", "01000", "01000", "10000"],
    " ": ["00000"] * 7,
}


def disk_and_wing(width, height, cx, cy, radius, pixel):
    """A disk platter with a red sector 0 and a falcon's wing across it; pixel(x, y, rgba)."""
    for y in range(height):
        for x in range(width):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            d = math.hypot(dx, dy)
            if d > radius:
                continue
            angle = math.atan2(dy, dx)
            shade = int(70 + 60 * (1 - d / radius))
            colour = (shade, shade, shade + 20, 255)
            if d < radius * 0.18:
                colour = (20, 20, 30, 255)
            elif -1.9 < angle < -1.2 and d > radius * 0.45:
                colour = (230, 50, 50, 255)  # sector 0
            # the wing: a curved blade from the lower left to the upper right
            u = (dx + dy * 0.35) / radius
            v = (dy - 0.55 * math.sin(dx / radius * 2.2) * radius) / radius
            if abs(v + 0.05) < 0.12 * (1.0 - abs(u)) and -0.95 < u < 0.9:
                colour = (255, 190, 80, 255)
            pixel(x, y, colour)


def large_icon_pixels():
    size = 85
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def put(x, y, rgba):
        pixels[y][x] = rgba

    disk_and_wing(size, size, size / 2, size / 2, size / 2 - 1, put)
    return pixels


def small_icon_colour(nx, ny, size):
    """The small icon's colour at (nx, ny), in units of the platter's radius from its centre; None
    outside. The same picture as the large one, with what a few pixels cannot show left out: a dark
    rim against light backgrounds, a larger hub and sector 0, and a wider wing."""
    d = math.hypot(nx, ny)
    if d > 1.0:
        return None
    rim = 1.5 / (size / 2)  # about one and a half pixels
    if d > 1.0 - rim:
        return (35, 35, 45)
    angle = math.atan2(ny, nx)
    shade = int(85 + 70 * (1 - d))
    colour = (shade, shade, shade + 20)
    if d < 0.24:
        colour = (20, 20, 30)
    elif -2.05 < angle < -1.05 and d > 0.42:
        colour = (230, 50, 50)  # sector 0
    u = nx + ny * 0.35
    v = ny - 0.55 * math.sin(nx * 2.2)
    half_width = 0.17 * (1.0 - abs(u)) + 1.2 / size  # never thinner than about a pixel
    if abs(v + 0.05) < half_width and -0.95 < u < 0.9:
        colour = (255, 190, 80)
    return colour


def small_icon_pixels(size, samples=8):
    """One image, each pixel the mean of samples x samples: smooth edges, alpha from coverage."""
    radius = size / 2 - 0.5
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    nx = (x + (sx + 0.5) / samples - size / 2) / radius
                    ny = (y + (sy + 0.5) / samples - size / 2) / radius
                    colour = small_icon_colour(nx, ny, size)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += colour[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                r, g, b = (round(channel / covered) for channel in total)
                row.append((r, g, b, round(255 * covered / samples ** 2)))
        pixels.append(row)
    return pixels


def icon_image(pixels):
    """One image of an icon file: a 32-bit bottom-up bitmap with alpha, then its 1-bit mask."""
    size = len(pixels)
    row_mask = ((size + 31) // 32) * 4
    xor = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = pixels[y][x]
            xor += bytes((b, g, r, a))
    mask = bytearray()
    for y in reversed(range(size)):
        bits = bytearray(row_mask)
        for x in range(size):
            if pixels[y][x][3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def write_icon(path):
    # The 256 pixel image is a plain bitmap like the others (not PNG), which every system reads; its
    # edges need fewer samples to be smooth.
    sizes = [85, 256, 48, 32, 24, 16]
    images = [icon_image(large_icon_pixels())] + [
        icon_image(small_icon_pixels(size, 4 if size > 64 else 8)) for size in sizes[1:]
    ]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        # A width and height of 256 are written as 0 in the directory.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as out:
        out.write(directory + b"".join(images))


def write_banner(path):
    width, height = 750, 60
    pixels = [[(0, 0, 0)] * width for _ in range(height)]
    for y in range(height):
        for x in range(width):
            t = x / width
            pixels[y][x] = (int(10 + 25 * t), int(12 + 30 * t), int(28 + 60 * t))
    for y in range(height - 3, height):
        for x in range(width):
            pixels[y][x] = (230, 50, 50)

    def put(x, y, rgba):
        pixels[y][x] = rgba[:3]

    disk_and_wing(60, 60, 30, 30, 26, put)

    def text(string, left, top, scale, colour):
        x = left
        for letter in string:
            for row, bits in enumerate(FONT[letter]):
                for column, bit in enumerate(bits):
                    if bit == "1":
                        for yy in range(scale):
                            for xx in range(scale):
                                pixels[top + row * scale + yy][x + column * scale + xx] = colour
            x += 6 * scale

    text("KESTREL", 70, 8, 4, (255, 255, 255))
    text("MBR / BOOTKIT CHECK", 72, 42, 1, (255, 190, 80))
    row_bytes = (width * 3 + 3) // 4 * 4
    data = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for r, g, b in pixels[y]:
            row += bytes((b, g, r))
        row += bytes(row_bytes - len(row))
        data += row
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as out:
        out.write(head + info + data)


if __name__ == "__main__":
    write_icon(os.path.join(HERE, "kestrel.ico"))
    write_banner(os.path.join(HERE, "banner.bmp"))
