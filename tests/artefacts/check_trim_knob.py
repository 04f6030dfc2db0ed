#!/usr/bin/python3
"""The trim knob's picture is turned to show the trim, so turning it must show nothing but its
pointer: turned by 90, 180 and 270 degrees it matches itself outside the pointer's sector."""
import sys

import numpy as np
from PIL import Image

rgba = np.asarray(Image.open(sys.argv[1]).convert("RGBA")).astype(np.float64)
# Compared as drawn over the panel (premultiplied): the colour of a nearly clear edge pixel is noise.
picture = np.concatenate([rgba[..., :3] * rgba[..., 3:] / 255.0, rgba[..., 3:]], axis=-1)
size = picture.shape[0]
c = (np.arange(size) + 0.5) - size / 2
x, y = np.meshgrid(c, c)
# Angle clockwise from 12 o'clock, in degrees.
angle = np.degrees(np.arctan2(x, -y)) % 360


def sector(centre_deg, half_width_deg=20):
    return np.abs((angle - centre_deg + 180) % 360 - 180) < half_width_deg


failures = []
for quarter_turns in (1, 2, 3):
    turned = np.rot90(picture, -quarter_turns)  # clockwise
    # The pointer sits at 12 o'clock in the picture and at quarter_turns × 90° in the turned one.
    compared = ~(sector(0) | sector(90 * quarter_turns))
    diff = np.abs(picture - turned)[compared]
    worst, mean = float(diff.max()), float(diff.mean())
    print(f"turned {90 * quarter_turns:3d} degrees: largest difference {worst:.1f}, mean {mean:.3f}")
    if worst > 4 or mean > 0.5:
        failures.append(quarter_turns)

sys.exit(1 if failures else 0)
