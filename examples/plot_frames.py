#!/usr/bin/python3
"""Plot the frames of a frames file written by the NpzFrameSink component.

One PNG per event (frame_N array), one panel per wire plane of each face:
wires (channels) against time. Induction planes (U, V) carry bipolar signals
and get a diverging colour map with symmetric limits, the collection plane (W)
a sequential one. Without the "channel_plane"/"channel_face" maps all
channels go into one panel.

    python3 examples/plot_frames.py out/demo/frames.npz [-o DIR]

The PNG paths are printed, one a line.
"""
import argparse
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

PLANE_NAMES = "UVW"
COLLECTION = 2


def fail(text):
    print(f"plot_frames: {text}", file=sys.stderr)
    sys.exit(2)


def frame_numbers(npz):
    """The N of every frame_N array, in order."""
    found = (re.fullmatch(r"frame_(\d+)", name) for name in npz.files)
    return sorted(int(m.group(1)) for m in found if m)


def panels(npz, channels):
    """(face, plane, row indices) of each panel; plane is None when unknown."""
    maps = ("channel_face", "channel_plane")
    if not all(m in npz.files for m in maps) or len(npz["channel_plane"]) != len(channels):
        return [(None, None, np.arange(len(channels)))]
    faces, planes = npz["channel_face"], npz["channel_plane"]
    groups = []
    for face in sorted(set(faces[faces >= 0])):
        for plane in sorted(set(planes[(faces == face) & (planes >= 0)])):
            groups.append((int(face), int(plane), np.flatnonzero((faces == face) & (planes == plane))))
    return groups


def draw(ax, fig, frame, rows, channels, face, plane, time_range):
    data = frame[rows]
    first, last = channels[rows[0]], channels[rows[-1]]
    contiguous = last - first + 1 == len(rows)
    extent = [time_range[0], time_range[1], first - 0.5, last + 0.5] if contiguous else \
        [time_range[0], time_range[1], -0.5, len(rows) - 0.5]
    # Limits from the bulk of the signal, so that a few large pulses do not hide the rest.
    signal = np.abs(data[data != 0])
    peak = float(np.percentile(signal, 99.5)) if signal.size else 1.0
    if plane == COLLECTION:
        style = dict(cmap="viridis", vmin=0.0, vmax=peak)
    else:
        style = dict(cmap="RdBu_r", vmin=-peak, vmax=peak)
    image = ax.imshow(data, aspect="auto", origin="lower", extent=extent, **style)
    name = PLANE_NAMES[plane] if plane is not None and plane < len(PLANE_NAMES) else "all channels"
    kind = "" if plane is None else (" (collection)" if plane == COLLECTION else " (induction)")
    ax.set_title(f"face {face}, plane {name}{kind}" if face is not None else name)
    ax.set_xlabel("time (us)")
    ax.set_ylabel("channel" if contiguous else "wire (row of the frame)")
    fig.colorbar(image, ax=ax, label="signal", extend="both" if plane != COLLECTION else "max")


def plot_event(npz, number, path, out_dir):
    frame = npz[f"frame_{number}"]
    channels = npz[f"channels_{number}"]
    time, tick, first_tick = npz[f"tickinfo_{number}"] if f"tickinfo_{number}" in npz.files else (0.0, 1.0, 0.0)
    # Host units are ns; the axis is in us.
    start = (time + first_tick * tick) / 1000.0
    time_range = (start, start + frame.shape[1] * tick / 1000.0)

    groups = panels(npz, channels)
    faces = sorted({g[0] for g in groups}, key=lambda f: -1 if f is None else f)
    ncols = max(sum(1 for g in groups if g[0] == f) for f in faces)
    fig, axes = plt.subplots(len(faces), ncols, figsize=(5.5 * ncols, 4.5 * len(faces)), squeeze=False)
    for ax in axes.flat:
        ax.set_visible(False)
    for face_row, face in enumerate(faces):
        for col, (_, plane, rows) in enumerate(g for g in groups if g[0] == face):
            ax = axes[face_row][col]
            ax.set_visible(True)
            draw(ax, fig, frame, rows, channels, face, plane, time_range)
    fig.suptitle(f"{os.path.basename(path)}: frame {number}, {frame.shape[1]} ticks of {tick / 1000.0:g} us")
    fig.tight_layout()
    stem = os.path.splitext(os.path.basename(path))[0]
    png = os.path.join(out_dir, f"{stem}_frame{number}.png")
    fig.savefig(png, dpi=90)
    plt.close(fig)
    return png


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("npz", help="frames file (.npz)")
    parser.add_argument("-o", "--out-dir", help="folder of the PNGs (default: the file's folder)")
    args = parser.parse_args()

    if not os.path.isfile(args.npz):
        fail(f"no such file: {args.npz}")
    try:
        npz = np.load(args.npz)
    except (OSError, ValueError) as err:
        fail(f"cannot read {args.npz}: {err}")
    numbers = frame_numbers(npz)
    if not numbers:
        fail(f"{args.npz} holds no frame_N arrays")
    out_dir = args.out_dir or os.path.dirname(os.path.abspath(args.npz))
    os.makedirs(out_dir, exist_ok=True)
    for number in numbers:
        print(plot_event(npz, number, args.npz, out_dir))


if __name__ == "__main__":
    main()
