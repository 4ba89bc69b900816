#!/usr/bin/env python3
"""Writes resources/chip.svg, resources/icon.svg and the Windows installer's pictures
(resources/windows/installer-welcome.svg, installer-header.svg).

The two SVG files are checked in and are what scripts/render-art.sh renders;
this script is only how they were drawn. Re-run it after changing the
drawing so that both files stay in step:

    python3 resources/make-chip-svg.py

Everything is deterministic: the seasoning specks come from a seeded
random generator, so running it twice gives byte-identical files.
"""

import math
import os
import random

WIDTH, HEIGHT = 2074, 1737
HERE = os.path.dirname(os.path.abspath(__file__))

# The three corners of the chip, point down: top-left, top-right, bottom tip.
CORNERS = [(30.0, 122.0), (2044.0, 122.0), (1037.0, 1740.0)]
CORNER_RADIUS = 150.0  # how far back along each edge the rounding starts
BULGE = [0.030, 0.026, 0.026]  # outward bow of edges AB, BC, CA, as a share of length
OUTLINE_WIDTH = 13.0


def add(a, b):
    return (a[0] + b[0], a[1] + b[1])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1])


def mul(a, k):
    return (a[0] * k, a[1] * k)


def norm(a):
    length = math.hypot(a[0], a[1])
    return (a[0] / length, a[1] / length)


def centroid():
    return (sum(p[0] for p in CORNERS) / 3, sum(p[1] for p in CORNERS) / 3)


def edge_control(i):
    """Control point of the quadratic curve that bows edge i outwards."""
    p0, p2 = CORNERS[i], CORNERS[(i + 1) % 3]
    mid = mul(add(p0, p2), 0.5)
    length = math.hypot(*sub(p2, p0))
    outward = norm(sub(mid, centroid()))
    # The curve's midpoint sits halfway between chord and control point.
    return add(mid, mul(outward, 2 * BULGE[i] * length))


def quad_point(p0, p1, p2, t):
    u = 1 - t
    return (u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
            u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1])


def quad_tangent(p0, p1, p2, t):
    u = 1 - t
    return norm((2 * u * (p1[0] - p0[0]) + 2 * t * (p2[0] - p1[0]),
                 2 * u * (p1[1] - p0[1]) + 2 * t * (p2[1] - p1[1])))


def quad_sub_control(p0, p1, p2, t0, t1):
    """Control point of the part of a quadratic curve between t0 and t1."""
    a = (1 - t0) * (1 - t1)
    b = (1 - t0) * t1 + t0 * (1 - t1)
    c = t0 * t1
    return (a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1])


def fmt(p):
    return f"{p[0]:.1f},{p[1]:.1f}"


def outline_path():
    """The chip's outline: three bowed edges joined by smooth rounded corners."""
    edges = []
    for i in range(3):
        p0, p2 = CORNERS[i], CORNERS[(i + 1) % 3]
        p1 = edge_control(i)
        t = CORNER_RADIUS / math.hypot(*sub(p2, p0))
        t0, t1 = t, 1 - t
        edges.append({
            "start": quad_point(p0, p1, p2, t0),
            "end": quad_point(p0, p1, p2, t1),
            "control": quad_sub_control(p0, p1, p2, t0, t1),
            "start_dir": quad_tangent(p0, p1, p2, t0),
            "end_dir": quad_tangent(p0, p1, p2, t1),
        })
    reach = CORNER_RADIUS * 0.62
    parts = [f"M{fmt(edges[0]['start'])}"]
    for i in range(3):
        edge, following = edges[i], edges[(i + 1) % 3]
        parts.append(f"Q{fmt(edge['control'])} {fmt(edge['end'])}")
        c1 = add(edge["end"], mul(edge["end_dir"], reach))
        c2 = sub(following["start"], mul(following["start_dir"], reach))
        parts.append(f"C{fmt(c1)} {fmt(c2)} {fmt(following['start'])}")
    parts.append("Z")
    return " ".join(parts)


def inside_depth(p):
    """Distance from p to the nearest straight edge; negative outside."""
    depth = float("inf")
    c = centroid()
    for i in range(3):
        a, b = CORNERS[i], CORNERS[(i + 1) % 3]
        n = norm((b[1] - a[1], a[0] - b[0]))
        if (c[0] - a[0]) * n[0] + (c[1] - a[1]) * n[1] < 0:
            n = (-n[0], -n[1])
        depth = min(depth, (p[0] - a[0]) * n[0] + (p[1] - a[1]) * n[1])
    return depth


def scatter(rng, count, inset, spacing, taken):
    """Points well inside the chip, kept apart from each other and from taken."""
    xs = [p[0] for p in CORNERS]
    ys = [p[1] for p in CORNERS]
    points = []
    tries = 0
    while len(points) < count and tries < count * 400:
        tries += 1
        p = (rng.uniform(min(xs), max(xs)), rng.uniform(min(ys), max(ys)))
        if inside_depth(p) < inset:
            continue
        if any(math.hypot(p[0] - q[0], p[1] - q[1]) < spacing for q in taken + points):
            continue
        points.append(p)
    return points


def blob(rng, centre, radius, lumps, jitter):
    """A small irregular closed shape around centre, as path data."""
    pts = []
    phase = rng.uniform(0, 2 * math.pi)
    for k in range(lumps):
        ang = phase + 2 * math.pi * k / lumps
        r = radius * rng.uniform(1 - jitter, 1 + jitter)
        pts.append((centre[0] + r * math.cos(ang), centre[1] + r * math.sin(ang)))
    # Smooth closed curve through the points (midpoint quadratic spline).
    mids = [mul(add(pts[k], pts[(k + 1) % lumps]), 0.5) for k in range(lumps)]
    d = [f"M{fmt(mids[-1])}"]
    for k in range(lumps):
        d.append(f"Q{fmt(pts[k])} {fmt(mids[k])}")
    d.append("Z")
    return " ".join(d)


def toasted_spots(rng):
    spots = []
    for p in scatter(rng, 26, 90, 150, []):
        rx = rng.uniform(35, 95)
        ry = rx * rng.uniform(0.55, 0.95)
        rot = rng.uniform(0, 180)
        alpha = rng.uniform(0.08, 0.18)
        spots.append(
            f'<ellipse cx="{p[0]:.1f}" cy="{p[1]:.1f}" rx="{rx:.1f}" ry="{ry:.1f}" '
            f'transform="rotate({rot:.1f} {p[0]:.1f} {p[1]:.1f})" opacity="{alpha:.2f}"/>')
    return spots


def blisters(rng):
    """Little puffed bubbles in the fried dough: a light top, a shaded underside."""
    items = []
    for p in scatter(rng, 24, 120, 140, []):
        r = rng.uniform(14, 32)
        squash = rng.uniform(0.6, 0.9)
        items.append(
            f'<ellipse cx="{p[0]:.1f}" cy="{p[1] + r * 0.35:.1f}" rx="{r * 1.05:.1f}" '
            f'ry="{r * squash:.1f}" fill="#b8661c" opacity="0.16"/>')
        items.append(
            f'<ellipse cx="{p[0]:.1f}" cy="{p[1]:.1f}" rx="{r:.1f}" ry="{r * squash:.1f}" '
            f'fill="url(#blister)" opacity="0.6"/>')
    return items


def specks(rng):
    colours = ["#8e2f12", "#a23a15", "#b4471a", "#c2561c", "#9a3f1e", "#c8621f"]
    items = []
    placed = scatter(rng, 170, 70, 38, [])
    for p in placed:
        size = rng.uniform(6, 15)
        colour = rng.choice(colours)
        alpha = rng.uniform(0.55, 0.85)
        items.append(f'<path d="{blob(rng, p, size, 6, 0.35)}" fill="{colour}" '
                     f'opacity="{alpha:.2f}"/>')
    return items, placed


def salt(rng, taken):
    items = []
    for p in scatter(rng, 38, 90, 45, taken):
        size = rng.uniform(5, 10)
        alpha = rng.uniform(0.7, 0.95)
        items.append(f'<path d="{blob(rng, p, size, 5, 0.45)}" fill="#fff8e6" '
                     f'opacity="{alpha:.2f}"/>')
    return items


def drawing():
    rng = random.Random(20240615)
    outline = outline_path()
    spots = toasted_spots(rng)
    bubbles = blisters(rng)
    seasoning, seasoning_at = specks(rng)
    flecks = salt(rng, seasoning_at)
    ind = "    "
    full = f'x="0" y="0" width="{WIDTH}" height="{HEIGHT}" filterUnits="userSpaceOnUse"'
    lines = [
        "<defs>",
        f'{ind}<path id="chip-outline" d="{outline}"/>',
        f'{ind}<clipPath id="chip-clip"><use href="#chip-outline"/></clipPath>',
        # Body colour: golden in the middle, deeper orange towards the tip.
        f'{ind}<linearGradient id="body" gradientUnits="userSpaceOnUse" '
        f'x1="600" y1="120" x2="1400" y2="1650">',
        f'{ind}{ind}<stop offset="0" stop-color="#f8bb48"/>',
        f'{ind}{ind}<stop offset="0.55" stop-color="#ee9b2e"/>',
        f'{ind}{ind}<stop offset="1" stop-color="#d77a22"/>',
        f"{ind}</linearGradient>",
        # A soft light pool where the chip bows up towards the viewer.
        f'{ind}<radialGradient id="glow" gradientUnits="userSpaceOnUse" '
        f'cx="960" cy="620" r="760" fx="900" fy="540">',
        f'{ind}{ind}<stop offset="0" stop-color="#ffe39a" stop-opacity="0.60"/>',
        f'{ind}{ind}<stop offset="0.5" stop-color="#ffd77a" stop-opacity="0.30"/>',
        f'{ind}{ind}<stop offset="1" stop-color="#ffd77a" stop-opacity="0"/>',
        f"{ind}</radialGradient>",
        f'{ind}<radialGradient id="blister" cx="0.42" cy="0.36" r="0.62">',
        f'{ind}{ind}<stop offset="0" stop-color="#fff0c2" stop-opacity="0.85"/>',
        f'{ind}{ind}<stop offset="1" stop-color="#ffd98a" stop-opacity="0"/>',
        f"{ind}</radialGradient>",
        f'{ind}<filter id="soft-rim" {full}>',
        f'{ind}{ind}<feGaussianBlur stdDeviation="38"/>',
        f"{ind}</filter>",
        f'{ind}<filter id="soft-spot" {full}>',
        f'{ind}{ind}<feGaussianBlur stdDeviation="16"/>',
        f"{ind}</filter>",
        f'{ind}<filter id="soft-band" {full}>',
        f'{ind}{ind}<feGaussianBlur stdDeviation="55"/>',
        f"{ind}</filter>",
        "</defs>",
        '<g id="chip">',
        f'{ind}<use href="#chip-outline" fill="url(#body)"/>',
        f'{ind}<g clip-path="url(#chip-clip)">',
        f'{ind}{ind}<use href="#chip-outline" fill="url(#glow)"/>',
        # Curvature highlight: a pale band following the upper-left edge.
        f'{ind}{ind}<path d="M330,330 Q700,300 1080,300 Q800,430 640,700 Q520,900 560,1050 '
        f'Q420,800 330,330 Z" fill="#fff2c8" opacity="0.30" filter="url(#soft-band)"/>',
        f'{ind}{ind}<g fill="#b55a14" filter="url(#soft-spot)">',
        *[f"{ind * 3}{s}" for s in spots],
        f"{ind}{ind}</g>",
        *[f"{ind * 2}{b}" for b in bubbles],
        # Toasted rim: a dark blurred band just inside the edge.
        f'{ind}{ind}<use href="#chip-outline" fill="none" stroke="#8f4610" '
        f'stroke-width="150" opacity="0.55" filter="url(#soft-rim)"/>',
        f'{ind}{ind}<g id="seasoning">',
        *[f"{ind * 3}{s}" for s in seasoning],
        f"{ind}{ind}</g>",
        f'{ind}{ind}<g id="salt">',
        *[f"{ind * 3}{s}" for s in flecks],
        f"{ind}{ind}</g>",
        f"{ind}</g>",
        f'{ind}<use href="#chip-outline" fill="none" stroke="#a65c18" '
        f'stroke-width="{OUTLINE_WIDTH:.0f}" stroke-linejoin="round" opacity="0.85"/>',
        "</g>",
    ]
    return "\n".join(f"  {line}" for line in lines)


def chip_bounds():
    """Bounding box of the outline, sampled along its edges, plus the stroke."""
    pts = []
    for i in range(3):
        p0, p2 = CORNERS[i], CORNERS[(i + 1) % 3]
        p1 = edge_control(i)
        pts += [quad_point(p0, p1, p2, k / 200) for k in range(201)]
    pad = OUTLINE_WIDTH / 2
    return (min(p[0] for p in pts) - pad, min(p[1] for p in pts) - pad,
            max(p[0] for p in pts) + pad, max(p[1] for p in pts) + pad)


def svg(width, height, view_box, body, title):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="{view_box}">\n'
        f"  <title>{title}</title>\n"
        "  <!-- Drawn by resources/make-chip-svg.py; edit that and re-run it. -->\n"
        f"{body}\n"
        "</svg>\n"
    )


def placed_chip(body, x, y, width):
    """The drawing scaled so the chip is `width` wide, its bounding box's top left at x, y."""
    x0, y0, x1, y1 = chip_bounds()
    k = width / (x1 - x0)
    return (f'<g transform="translate({x:.2f} {y:.2f}) scale({k:.5f}) '
            f'translate({-x0:.1f} {-y0:.1f})">\n'
            # A soft shadow on the desktop below: the chip travels just above it.
            '  <filter id="drop" x="-200" y="-200" width="2500" height="2200" '
            'filterUnits="userSpaceOnUse"><feGaussianBlur stdDeviation="55"/></filter>\n'
            '  <use href="#chip-outline" transform="translate(45 85)" fill="#0b1a33" '
            'opacity="0.45" filter="url(#drop)"/>\n'
            f"{body}\n</g>")


def installer_welcome(body):
    """The installer's welcome and finish picture (164 x 314 at 100 %): the chip on a blue
    desktop, at the end of the dotted diagonal it travelled, bounced once off the edge."""
    w, h = 164, 314
    chip_w = 112
    x0, y0, x1, y1 = chip_bounds()
    chip_h = chip_w * (y1 - y0) / (x1 - x0)
    cx, cy = w / 2, 104
    # The trail: up and to the right from the bottom left, off the right edge, then up and to
    # the left into the chip's centre.
    turn_x = 150
    turn_y = cy + (turn_x - cx)
    start_y = h - 8
    start_x = turn_x - (start_y - turn_y)
    parts = [
        "<defs>",
        '  <linearGradient id="desktop" x1="0" y1="0" x2="0" y2="1">',
        '    <stop offset="0" stop-color="#4f8ad0"/>',
        '    <stop offset="1" stop-color="#1c3764"/>',
        "  </linearGradient>",
        "</defs>",
        f'<rect width="{w}" height="{h}" fill="url(#desktop)"/>',
        f'<polyline points="{start_x:.1f},{start_y:.1f} {turn_x:.1f},{turn_y:.1f} '
        f'{cx:.1f},{cy:.1f}" fill="none" stroke="#ffffff" stroke-opacity="0.5" '
        'stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round" '
        'stroke-dasharray="0 7.5"/>',
        placed_chip(body, cx - chip_w / 2, cy - chip_h * 0.42, chip_w),
    ]
    return w, h, "\n".join(parts)


def installer_header(body):
    """The installer's header picture (150 x 57 at 100 %, on the header's white): the chip
    at the right, with the dotted trail it came along."""
    w, h = 150, 57
    chip_w = 52
    x0, y0, x1, y1 = chip_bounds()
    chip_h = chip_w * (y1 - y0) / (x1 - x0)
    cx, cy = w - 12 - chip_w / 2, h / 2
    start_x = cx - (h - 4 - cy) * 2.2
    parts = [
        f'<rect width="{w}" height="{h}" fill="#ffffff"/>',
        f'<line x1="{start_x:.1f}" y1="{h - 4:.1f}" x2="{cx:.1f}" y2="{cy:.1f}" '
        'stroke="#7f9cc4" stroke-opacity="0.7" stroke-width="2" stroke-linecap="round" '
        'stroke-dasharray="0 6"/>',
        placed_chip(body, cx - chip_w / 2, cy - chip_h / 2, chip_w),
    ]
    return w, h, "\n".join(parts)


def main():
    body = drawing()
    with open(os.path.join(HERE, "chip.svg"), "w", encoding="utf-8") as out:
        out.write(svg(WIDTH, HEIGHT, f"0 0 {WIDTH} {HEIGHT}", body, "Crunchlet"))

    # Square icon: the same drawing, framed tightly around the chip with a small margin.
    x0, y0, x1, y1 = chip_bounds()
    side = max(x1 - x0, y1 - y0) * 1.04
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    view = f"{cx - side / 2:.1f} {cy - side / 2:.1f} {side:.1f} {side:.1f}"
    with open(os.path.join(HERE, "icon.svg"), "w", encoding="utf-8") as out:
        out.write(svg(256, 256, view, body, "Crunchlet icon"))

    # The Windows installer's pictures.
    for name, title, make in (
            ("installer-welcome.svg", "Crunchlet installer welcome", installer_welcome),
            ("installer-header.svg", "Crunchlet installer header", installer_header)):
        w, h, picture = make(body)
        indented = "\n".join(f"  {line}" for line in picture.split("\n"))
        with open(os.path.join(HERE, "windows", name), "w", encoding="utf-8") as out:
            out.write(svg(w, h, f"0 0 {w} {h}", indented, title))


if __name__ == "__main__":
    main()
