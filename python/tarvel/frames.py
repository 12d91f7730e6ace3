"""Reading the frame files the app writes (NpzFrameSink), in any of their forms.

    import tarvel
    for f in tarvel.read_frames("out/demo/frames.npz"):
        f["ident"], f["frame"].shape, f["frame"].dtype
    tarvel.read_metadata("out/demo/frames.npz")["metadata"]["pipeline"]

Dense frames in mV (float32) or ADC counts (int16), zero-suppressed frames and
the truth beside them all read the same way; the ".npz.partial" file of a job
that failed or was killed reads as the frames it finished. This module needs
numpy alone, not the compiled part of the package.
"""

import io
import json
import os
import re
import zipfile
import zlib

import numpy as np

__all__ = ["read_frames", "read_metadata"]

# The arrays of the frame of ident N are named <kind>_N.
_FRAME_ARRAY = re.compile(r"(frame|channels|tickinfo|shape|baseline|zs_channel|zs_tick|zs_value"
                          r"|truth_channel|truth_tick|truth_charge)_(0|-?[1-9][0-9]*)")
_DENSE = {"frame"}
_SUPPRESSED = {"shape", "baseline", "zs_channel", "zs_tick", "zs_value"}
_TRUTH = {"truth_channel", "truth_tick", "truth_charge"}
# Samples: mV, or ADC counts.
_SAMPLE_TYPES = (np.dtype(np.float32), np.dtype(np.int16))


def read_frames(path):
    """The frames of a frame file, one dict per frame in increasing ident order:

    "ident"     int: the frame's ident (the event number, for the simulation's);
    "frame"     channels x ticks, float32 for a frame in mV and int16 for one of
                ADC counts; a zero-suppressed frame is expanded, every sample
                it left out reading as its row's baseline;
    "channels"  int32: the channel of each row, increasing;
    "time"      the time of tick 0 (ns); "tick": the tick (ns);
    "truth"     when the file has it: {"channel", "tick" (int32), "charge"
                (float32, electrons)}, the charge on each wire and tick before
                the field response.

    A file that is no npz archive, holds no frames or has arrays that do not
    fit together raises ValueError naming the file and the array; a missing
    file raises OSError.
    """
    with _FrameFile(path) as file:
        return [file.frame(ident, kinds) for ident, kinds in file.frames()]


def read_metadata(path):
    """What a frame file holds once, as a dict:

    "metadata"       the JSON value the job stored (the app stores the job as it
                     ran), or None when the file has none;
    "channel_plane", "channel_face"
                     int32 arrays with one entry per channel of the anode, in the
                     order of a frame's rows (the anode's channels, increasing):
                     the position of the channel's plane in its face (0, 1, 2,
                     ...) and of its face in the anode, -1 for a channel on no
                     wire; None when the job's sink had no anode.

    Errors as read_frames'.
    """
    with _FrameFile(path) as file:
        return file.metadata()


class _Prefix(io.RawIOBase):
    """The first size bytes of an open binary file, read as a file of their own."""

    def __init__(self, file, size):
        super().__init__()
        self.file, self.size, self.pos = file, size, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self.pos, io.SEEK_END: self.size}[whence]
        self.pos = max(0, base + offset)
        return self.pos

    def tell(self):
        return self.pos

    def readinto(self, buffer):
        self.file.seek(self.pos)
        data = self.file.read(max(0, min(len(buffer), self.size - self.pos)))
        buffer[:len(data)] = data
        self.pos += len(data)
        return len(data)


def _last_whole_archive(file):
    """The archive of the last end record in the file with a whole directory
    before it, or None. A job killed while it wrote the copy of its directory
    that the app keeps beyond a commit's new content leaves a file ending in
    part of that copy, with the directory of its last commit whole before it."""
    signature, end_record_size, chunk = b"PK\x05\x06", 22, 1 << 20
    size = file.seek(0, io.SEEK_END)
    # Backwards in chunks that overlap by a signature's length less one byte.
    stop = size - end_record_size + len(signature)
    while stop >= len(signature):
        start = max(0, stop - chunk)
        file.seek(start)
        data = file.read(stop - start)
        at = data.rfind(signature)
        while at >= 0:
            try:
                npz = np.load(_Prefix(file, start + at + end_record_size), allow_pickle=False)
                if isinstance(npz, np.lib.npyio.NpzFile):
                    return npz
            except (ValueError, EOFError, OSError, zipfile.BadZipFile):
                pass
            at = data.rfind(signature, 0, at)
        if start == 0:
            break
        stop = start + len(signature) - 1
    return None


class _FrameFile:
    """An open frame file: its arrays read and checked by name."""

    def __init__(self, path):
        self.path = os.fspath(path)
        # Opened here, so that it is closed whatever np.load makes of it.
        self.file = open(self.path, "rb")
        try:
            self.npz = np.load(self.file, allow_pickle=False)
        except (ValueError, EOFError, zipfile.BadZipFile):  # numpy's reasons say less
            self.npz = _last_whole_archive(self.file)
        if not isinstance(self.npz, np.lib.npyio.NpzFile):
            self.file.close()
            raise self.error("not an npz archive")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.npz.close()
        self.file.close()

    def error(self, text):
        return ValueError(f"{self.path}: {text}")

    def bad(self, name, text):
        return self.error(f"array {name} {text}")

    def array(self, name, kinds=None, ndim=None, length=None):
        """The array, checked: its dtype kind among kinds ("i" integer, "u", "f"),
        its number of dimensions, its length."""
        try:
            value = self.npz[name]
        except (ValueError, EOFError, zipfile.BadZipFile, zlib.error) as err:
            raise self.bad(name, f"cannot be read ({err})") from None
        if kinds is not None and value.dtype.kind not in kinds:
            raise self.bad(name, f"has dtype {value.dtype}")
        if ndim is not None and value.ndim != ndim:
            raise self.bad(name, f"must have {ndim} dimension{'s' if ndim > 1 else ''}, got shape {value.shape}")
        if length is not None and len(value) != length:
            raise self.bad(name, f"must have {length} {'rows' if value.ndim > 1 else 'entries'}, got {len(value)}")
        return value

    def samples(self, name, **checks):
        value = self.array(name, **checks)
        if value.dtype not in _SAMPLE_TYPES:
            raise self.bad(name, f"has dtype {value.dtype}, not float32 (mV) or int16 (ADC counts)")
        return value

    def frames(self):
        """(ident, kinds of its arrays) of every frame, in increasing ident order."""
        kinds = {}
        for name in self.npz.files:
            match = _FRAME_ARRAY.fullmatch(name)
            if match:
                kinds.setdefault(int(match.group(2)), set()).add(match.group(1))
        if not kinds:
            raise self.error("holds no frames (no frame_N or shape_N arrays)")
        return sorted(kinds.items())

    def frame(self, n, kinds):
        form = _SUPPRESSED if "shape" in kinds else _DENSE
        wanted = {"channels", "tickinfo"} | form | (_TRUTH if kinds & _TRUTH else set())
        missing, stray = sorted(wanted - kinds), sorted(kinds - wanted)
        if missing:
            raise self.error(f"frame {n} lacks array {', '.join(f'{k}_{n}' for k in missing)}")
        if stray:
            raise self.error(f"frame {n} has array {', '.join(f'{k}_{n}' for k in stray)}, which "
                             f"{'a zero-suppressed' if form is _SUPPRESSED else 'a dense'} frame does not have")

        channels = self.array(f"channels_{n}", kinds="iu", ndim=1).astype(np.int32, copy=False)
        time, tick, _ = self.array(f"tickinfo_{n}", kinds="f", ndim=1, length=3)
        if form is _DENSE:
            frame = self.samples(f"frame_{n}", ndim=2, length=len(channels))
        else:
            frame = self.expanded(n, channels)
        out = {"ident": n, "frame": frame, "channels": channels, "time": float(time), "tick": float(tick)}
        if kinds & _TRUTH:
            out["truth"] = self.truth(n)
        return out

    def expanded(self, n, channels):
        """The zero-suppressed frame n as a dense array."""
        shape = self.array(f"shape_{n}", kinds="iu", ndim=1, length=2)
        nrows, nticks = (int(v) for v in shape)
        if nrows != len(channels) or nticks < 0:
            raise self.bad(f"shape_{n}", f"is {nrows} rows x {nticks} ticks, for {len(channels)} channels "
                                         f"in channels_{n}")
        baseline = self.samples(f"baseline_{n}", ndim=1, length=nrows)
        value = self.samples(f"zs_value_{n}", ndim=1)
        if value.dtype != baseline.dtype:
            raise self.bad(f"zs_value_{n}", f"has dtype {value.dtype}, baseline_{n} {baseline.dtype}")
        zs_channel = self.array(f"zs_channel_{n}", kinds="iu", ndim=1, length=len(value))
        zs_tick = self.array(f"zs_tick_{n}", kinds="iu", ndim=1, length=len(value))
        if np.any(np.diff(channels) <= 0):
            raise self.bad(f"channels_{n}", "is not increasing")
        rows = np.searchsorted(channels, zs_channel)
        known = rows < nrows
        known[known] = channels[rows[known]] == zs_channel[known]
        if not known.all():
            raise self.bad(f"zs_channel_{n}", f"has channel {zs_channel[np.argmin(known)]}, not in channels_{n}")
        outside = (zs_tick < 0) | (zs_tick >= nticks)
        if outside.any():
            raise self.bad(f"zs_tick_{n}", f"has tick {zs_tick[np.argmax(outside)]}, outside the {nticks} ticks")
        frame = np.repeat(baseline[:, np.newaxis], nticks, axis=1)
        frame[rows, zs_tick] = value
        return frame

    def truth(self, n):
        charge = self.array(f"truth_charge_{n}", kinds="f", ndim=1).astype(np.float32, copy=False)
        out = {key: self.array(f"truth_{key}_{n}", kinds="iu", ndim=1, length=len(charge)).astype(np.int32, copy=False)
               for key in ("channel", "tick")}
        return dict(out, charge=charge)

    def metadata(self):
        names = set(self.npz.files)
        out = {"metadata": None, "channel_plane": None, "channel_face": None}
        if "metadata" in names:
            text = self.array("metadata", kinds="u", ndim=1)
            try:
                out["metadata"] = json.loads(text.tobytes().decode("utf-8"))
            except ValueError as err:  # UnicodeDecodeError and JSONDecodeError are ValueErrors
                raise self.bad("metadata", f"holds no JSON text ({err})") from None
        maps = [m for m in ("channel_plane", "channel_face") if m in names]
        if len(maps) == 1:
            raise self.bad(maps[0], f"comes without {({'channel_plane', 'channel_face'} - set(maps)).pop()}")
        if maps:
            plane = self.array("channel_plane", kinds="iu", ndim=1)
            face = self.array("channel_face", kinds="iu", ndim=1, length=len(plane))
            out["channel_plane"] = plane.astype(np.int32, copy=False)
            out["channel_face"] = face.astype(np.int32, copy=False)
        return out
