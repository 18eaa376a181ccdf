#!/usr/bin/python3
"""Draws the popup's built-in icons: 32 x 32 RGBA PNGs, next to this script.

    /usr/bin/python3 draw.py

Each is drawn at four times the size and reduced, so edges are smooth. Most are a rounded tile of
one colour with a white symbol; "file" and "folder" are shapes without a tile; "template" is a
plain white tile shaded towards its lower edge, which the icon scheme recolours.
"""
import os
from PIL import Image, ImageDraw

S = 4
N = 32 * S
WHITE = (255, 255, 255, 255)


def hexc(h):
    return tuple(int(h[i:i + 2], 16) for i in (1, 3, 5)) + (255,)


def tile(colour):
    im = Image.new("RGBA", (N, N), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rounded_rectangle((2 * S, 2 * S, N - 2 * S - 1, N - 2 * S - 1), radius=7 * S, fill=colour)
    return im, d


def P(*xy):
    return [v * S for v in xy]


def text_like(d, segments, colour=WHITE, width=3):
    for seg in segments:
        d.line(P(*seg), fill=colour, width=width * S, joint="curve")


def alert(d):
    d.rounded_rectangle(P(14.5, 8, 17.5, 19), radius=1.5 * S, fill=WHITE)
    d.ellipse(P(14.3, 21.5, 17.7, 24.9), fill=WHITE)


def asterisk(d):
    text_like(d, [(16, 8, 16, 24), (9.1, 12, 22.9, 20), (9.1, 20, 22.9, 12)])


def box(d):
    d.rectangle(P(9, 10, 23, 23), outline=WHITE, width=2 * S)
    d.line(P(9, 14, 23, 14), fill=WHITE, width=2 * S)


def carrot(d):
    text_like(d, [(12, 9, 20, 16), (20, 16, 12, 23)])


def characters(d):
    text_like(d, [(8, 23, 12, 9), (12, 9, 16, 23), (9.5, 18, 14.5, 18)], width=2)
    d.ellipse(P(17, 15, 24, 23), outline=WHITE, width=2 * S)
    d.line(P(23.8, 14, 23.8, 23), fill=WHITE, width=2 * S)


def command(d):
    d.arc(P(10.5, 8.5, 21.5, 16.5), 150, 330, fill=WHITE, width=2 * S)
    d.arc(P(10.5, 15.5, 21.5, 23.5), 330, 150, fill=WHITE, width=2 * S)
    d.line(P(16, 6.5, 16, 25.5), fill=WHITE, width=2 * S)


def commandkey(d):
    for cx, cy in ((11, 11), (21, 11), (11, 21), (21, 21)):
        d.ellipse(P(cx - 3, cy - 3, cx + 3, cy + 3), outline=WHITE, width=2 * S)
    d.rectangle(P(13, 13, 19, 19), outline=WHITE, width=2 * S)


def cpu(d):
    grey = (215, 218, 214, 255)
    d.rounded_rectangle(P(10, 10, 22, 22), radius=2 * S, outline=grey, width=2 * S)
    d.rectangle(P(14, 14, 18, 18), fill=grey)
    for t in (13, 16, 19):
        for seg in ((t, 6, t, 9), (t, 23, t, 26), (6, t, 9, t), (23, t, 26, t)):
            d.line(P(*seg), fill=grey, width=int(1.5 * S))


def database(d):
    d.rectangle(P(10, 11, 22, 22), fill=WHITE)
    d.ellipse(P(10, 19, 22, 25), fill=WHITE)
    d.ellipse(P(10, 8, 22, 14), fill=WHITE)
    for y in (14.5, 18.5):
        d.arc(P(10, y - 3, 22, y + 3), 0, 180, fill=hexc("#D16B39"), width=S)


def flag(d):
    text_like(d, [(7, 16, 12, 16)], width=2)
    d.arc(P(16, 7, 24, 15), 180, 300, fill=WHITE, width=2 * S)
    text_like(d, [(17, 11, 17, 25), (14, 16, 21, 16)], width=2)


def gear(d):
    import math
    pts = []
    for i in range(16):
        a = i * math.pi / 8
        r = 10 if i % 2 == 0 else 7.5
        for da in (-0.16, 0.16):
            pts.append((16 + r * math.cos(a + da), 16 + r * math.sin(a + da)))
    d.polygon([v * S for p in pts for v in p], fill=WHITE)
    d.ellipse(P(12.5, 12.5, 19.5, 19.5), fill=hexc("#3B3B3B"))


def invite(d):
    d.rounded_rectangle(P(7, 10, 25, 22), radius=1.5 * S, outline=WHITE, width=2 * S)
    text_like(d, [(8, 11, 16, 17), (16, 17, 24, 11)], width=2)


def option(d):
    d.arc(P(11, 7, 21, 17), 180, 90, fill=WHITE, width=3 * S)
    d.line(P(16, 16, 16, 20), fill=WHITE, width=3 * S)
    d.ellipse(P(14.3, 22, 17.7, 25.4), fill=WHITE)


def package(d):
    d.polygon(P(16, 7, 25, 11.5, 16, 16, 7, 11.5), fill=WHITE)
    d.polygon(P(7, 13, 15, 17, 15, 26, 7, 21.5), fill=WHITE)
    d.polygon(P(17, 17, 25, 13, 25, 21.5, 17, 26), fill=WHITE)


def string(d):
    for x in (9, 17):
        d.ellipse(P(x, 10, x + 6, 16), fill=WHITE)
        d.polygon(P(x + 6, 13, x + 4, 22, x + 1.5, 22, x + 2.5, 15), fill=WHITE)


def symlink(d):
    black = (0, 0, 0, 255)
    d.arc(P(11, 7, 21, 16.5), 20, 270, fill=black, width=3 * S)
    d.arc(P(11, 15.5, 21, 25), 200, 90, fill=black, width=3 * S)


def make_template():
    im = Image.new("RGBA", (N, N), (0, 0, 0, 0))
    mask = Image.new("L", (N, N), 0)
    ImageDraw.Draw(mask).rounded_rectangle((2 * S, 2 * S, N - 2 * S - 1, N - 2 * S - 1), radius=7 * S, fill=255)
    shade = Image.new("RGBA", (N, N))
    for y in range(N):
        v = round(255 - 30 * (y / (N - 1)) ** 2)
        ImageDraw.Draw(shade).line((0, y, N, y), fill=(v, v, v, 255))
    im.paste(shade, (0, 0), mask)
    return im


def make_file():
    im = Image.new("RGBA", (N, N), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    outline = (150, 156, 166, 255)
    d.polygon(P(7, 3, 19, 3, 25, 9, 25, 29, 7, 29), fill=WHITE, outline=outline, width=S)
    d.polygon(P(19, 3, 19, 9, 25, 9), fill=(222, 226, 232, 255), outline=outline, width=S)
    return im


def make_folder():
    im = Image.new("RGBA", (N, N), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rounded_rectangle(P(3, 6, 14, 12), radius=1.5 * S, fill=(33, 128, 205, 255))
    d.rounded_rectangle(P(3, 9, 29, 26), radius=2 * S, fill=hexc("#2B9BEE"))
    return im


TILES = {
    "alert": ("#FFC528", alert), "asterisk": ("#3941D1", asterisk), "box": ("#649BC9", box),
    "carrot": ("#D13956", carrot), "characters": ("#1E88FF", characters), "command": ("#8839D1", command),
    "commandkey": ("#D139AF", commandkey), "cpu": ("#2E322D", cpu), "database": ("#D16B39", database),
    "flag": ("#3941D1", flag), "gear": ("#3B3B3B", gear), "invite": ("#28A6FF", invite),
    "option": ("#5ACC5B", option), "package": ("#D13939", package), "string": ("#39CFD1", string),
    "symlink": ("#FFFFFF", symlink),
}


def save(name, im):
    im.resize((32, 32), Image.LANCZOS).save(os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".png"), optimize=True)


def main():
    for name, (colour, draw) in TILES.items():
        im, d = tile(hexc(colour))
        draw(d)
        save(name, im)
    save("template", make_template())
    save("file", make_file())
    save("folder", make_folder())


if __name__ == "__main__":
    main()
