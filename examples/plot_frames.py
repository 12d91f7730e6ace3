#!/usr/bin/python3
"""Plot the frames of a frames file written by the NpzFrameSink component.

Any form the sink writes reads (dense or zero-suppressed, mV or ADC counts, the
".npz.partial" file of an unfinished job), through the package's reader
tarvel.frames; run from the source tree, the package is taken from the build
(build/python) when it is not importable otherwise.

One PNG per frame, one panel per wire plane of each face:
wires (channels) against time. Induction planes (U, V) carry bipolar signals
and get a diverging colour map with symmetric limits, the collection plane (W)
a sequential one. Without the "channel_plane"/"channel_face" maps all
channels go into one panel.

Frames of ADC counts (integer arrays, or any frame of a job whose pipeline has a
Digitizer) are drawn with each channel's baseline (its median) subtracted;
other frames as they are, in mV.

With -w CHANNELS (comma-separated) it also draws, per event, the waveforms of
those channels, one panel each, as they are in the file.

    python3 examples/plot_frames.py out/demo/frames.npz [-o DIR] [-w 10,250,1700]

The PNG paths are printed, one a line.
"""
import argparse
import importlib
import os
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


def frame_reader():
    """The module tarvel.frames: installed or on PYTHONPATH, else from the build
    tree beside this script's folder (build/python, where `make build` puts it)."""
    try:
        return importlib.import_module("tarvel.frames")
    except ModuleNotFoundError as err:
        if err.name != "tarvel":
            raise
    build = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "build", "python"))
    if not os.path.isdir(os.path.join(build, "tarvel")):
        fail(f"cannot import tarvel.frames: put the folder of the package tarvel on PYTHONPATH "
             f"(or build the project, for {build})")
    sys.path.insert(0, build)
    return importlib.import_module("tarvel.frames")


def pipeline_nodes(pipeline):
    """The "type:name" of every node of a pipeline, those of its branches too."""
    for element in pipeline:
        if isinstance(element, dict):
            for branch in element.get("branches", []):
                yield from branch
        else:
            yield element


def job_is_digitized(job):
    """Whether the job recorded in the file passes its frames through a Digitizer."""
    pipeline = job.get("pipeline", []) if isinstance(job, dict) else []
    return any(isinstance(node, str) and node.split(":")[0] == "Digitizer" for node in pipeline_nodes(pipeline))


def panels(info, channels):
    """(face, plane, row indices) of each panel; plane is None when unknown."""
    faces, planes = info["channel_face"], info["channel_plane"]
    if planes is None or len(planes) != len(channels):
        return [(None, None, np.arange(len(channels)))]
    groups = []
    for face in sorted(set(faces[faces >= 0])):
        for plane in sorted(set(planes[(faces == face) & (planes >= 0)])):
            groups.append((int(face), int(plane), np.flatnonzero((faces == face) & (planes == plane))))
    return groups


def draw(ax, fig, frame, rows, channels, face, plane, span, adc):
    data = frame[rows].astype(np.float64)
    if adc:
        data -= np.median(data, axis=1, keepdims=True)
    first, last = channels[rows[0]], channels[rows[-1]]
    contiguous = last - first + 1 == len(rows)
    extent = [span[0], span[1], first - 0.5, last + 0.5] if contiguous else [span[0], span[1], -0.5, len(rows) - 0.5]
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
    label = "ADC counts above baseline" if adc else "mV"
    fig.colorbar(image, ax=ax, label=label, extend="both" if plane != COLLECTION else "max")


def time_range(event):
    """Start and end of the frame in us (host units are ns)."""
    start = event["time"] / 1000.0
    return start, start + event["frame"].shape[1] * event["tick"] / 1000.0


def png_path(out_dir, path, number, suffix=""):
    """The PNG of frame number, named after the file (a partial file as the complete one)."""
    name = os.path.basename(path)
    stem = os.path.splitext(name[:-len(".partial")] if name.endswith(".partial") else name)[0]
    return os.path.join(out_dir, f"{stem}_frame{number}{suffix}.png")


def plot_waveforms(event, path, out_dir, wanted, adc):
    """One panel per wanted channel: its samples against time."""
    frame, number = event["frame"], event["ident"]
    channels = list(event["channels"])
    missing = [c for c in wanted if c not in channels]
    if missing:
        fail(f"frame {number} has no channel {', '.join(map(str, missing))} "
             f"(it has {len(channels)} channels, {min(channels, default=0)} to {max(channels, default=0)})")
    start, end = time_range(event)
    times = np.linspace(start, end, frame.shape[1], endpoint=False)
    fig, axes = plt.subplots(len(wanted), 1, figsize=(9, 2.2 * len(wanted) + 0.8), sharex=True, squeeze=False)
    for ax, channel in zip(axes[:, 0], wanted):
        ax.plot(times, frame[channels.index(channel)], lw=0.8)
        ax.set_ylabel("ADC counts" if adc else "mV")
        ax.set_title(f"channel {channel}", fontsize="medium")
    axes[-1, 0].set_xlabel("time (us)")
    fig.suptitle(f"{os.path.basename(path)}: frame {number}")
    fig.tight_layout()
    png = png_path(out_dir, path, number, "_waveforms")
    fig.savefig(png, dpi=90)
    plt.close(fig)
    return png


def plot_event(event, info, path, out_dir, adc):
    frame, channels, number, tick = event["frame"], event["channels"], event["ident"], event["tick"]
    start, end = time_range(event)

    groups = panels(info, channels)
    faces = sorted({g[0] for g in groups}, key=lambda f: -1 if f is None else f)
    ncols = max(sum(1 for g in groups if g[0] == f) for f in faces)
    fig, axes = plt.subplots(len(faces), ncols, figsize=(5.5 * ncols, 4.5 * len(faces)), squeeze=False)
    for ax in axes.flat:
        ax.set_visible(False)
    for face_row, face in enumerate(faces):
        for col, (_, plane, rows) in enumerate(g for g in groups if g[0] == face):
            ax = axes[face_row][col]
            ax.set_visible(True)
            draw(ax, fig, frame, rows, channels, face, plane, (start, end), adc)
    counts = ", ADC counts" if adc else ""
    fig.suptitle(f"{os.path.basename(path)}: frame {number}, {frame.shape[1]} ticks of {tick / 1000.0:g} us{counts}")
    fig.tight_layout()
    png = png_path(out_dir, path, number)
    fig.savefig(png, dpi=90)
    plt.close(fig)
    return png


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("npz", help="frames file (.npz)")
    parser.add_argument("-o", "--out-dir", help="folder of the PNGs (default: the file's folder)")
    parser.add_argument("-w", "--waveforms", metavar="CHANNELS",
                        help="also draw the waveforms of these channels (comma-separated), one PNG per frame")
    args = parser.parse_args()
    try:
        wanted = [int(c) for c in args.waveforms.split(",")] if args.waveforms else []
    except ValueError:
        fail(f"--waveforms takes comma-separated channel numbers, got {args.waveforms!r}")

    if not os.path.isfile(args.npz):
        fail(f"no such file: {args.npz}")
    reader = frame_reader()
    try:
        events = reader.read_frames(args.npz)
        info = reader.read_metadata(args.npz)
    except ValueError as err:  # its message names the file
        fail(str(err))
    except OSError as err:
        fail(f"cannot read {args.npz}: {err}")
    out_dir = args.out_dir or os.path.dirname(os.path.abspath(args.npz))
    os.makedirs(out_dir, exist_ok=True)
    digitized = job_is_digitized(info["metadata"])
    for event in events:
        adc = digitized or np.issubdtype(event["frame"].dtype, np.integer)
        print(plot_event(event, info, args.npz, out_dir, adc))
        if wanted:
            print(plot_waveforms(event, args.npz, out_dir, wanted, adc))


if __name__ == "__main__":
    main()
