#!/usr/bin/python3
"""Write the binary seeds of a fuzz target into its (scratch) corpus folder:
.npz depo files made by numpy (valid ones and near misses) for fuzz_npz_depos,
frame files as the sink writes them (dense, zero-suppressed, with truth, frame
numbers of any int, and near misses) for fuzz_merge,
gzip copies of the JSON seeds for fuzz_response_file, depos of charges from far
below an electron to 1e9 electrons in every mode for fuzz_patch_sampling. Other
targets have none.

    make_seeds.py TARGET CORPUS_DIR
"""
import gzip
import io
import pathlib
import struct
import sys

import numpy as np


def npz_bytes(arrays, compressed=False):
    buf = io.BytesIO()
    (np.savez_compressed if compressed else np.savez)(buf, **arrays)
    return buf.getvalue()


def depos(n, dtype=np.float64):
    """n depos of 7 columns t, q, x, y, z, sigma_L, sigma_T."""
    rows = [[1000.0 * i, -5000.0, 100.0 + i, -10.0, 20.0, 1.0, 0.5] for i in range(n)]
    return np.array(rows, dtype=dtype)


def npz_seeds():
    good = npz_bytes({"depos_0": depos(3), "depos_1": depos(2, np.float32).T})
    bad_values = depos(2)
    bad_values[0, 2] = np.nan
    bad_values[1, 6] = -1.0
    return {
        "two_events.npz": good,
        "compressed.npz": npz_bytes({"depos_0": depos(5), "depos_2": depos(7)}, compressed=True),
        "fortran_order.npz": npz_bytes({"depos_3": np.asfortranarray(depos(4))}),
        "big_endian.npz": npz_bytes({"depos_0": depos(1).astype(">f8")}),
        "bad_values.npz": npz_bytes({"depos_0": bad_values}),
        "wrong_shapes.npz": npz_bytes({"depos_0": depos(4)[:, :3], "depos_1": np.arange(14, dtype=np.int32).reshape(2, 7),
                                       "frames": np.zeros(3)}, compressed=True),
        "bad_name.npz": npz_bytes({"depos_01": depos(1)}),
        "no_events.npz": npz_bytes({}),
        "truncated.npz": good[: len(good) * 2 // 3],
    }


def metadata(text):
    return np.frombuffer(text.encode(), dtype=np.uint8)


def dense_frame(n, nchannels=3, nticks=4):
    return {f"frame_{n}": np.arange(nchannels * nticks, dtype=np.float32).reshape(nchannels, nticks),
            f"channels_{n}": np.arange(nchannels, dtype=np.int32),
            f"tickinfo_{n}": np.array([0.0, 500.0, 0.0])}


def suppressed_frame(n):
    return {f"shape_{n}": np.array([3, 4], dtype=np.int64), f"baseline_{n}": np.zeros(3, dtype=np.int16),
            f"zs_channel_{n}": np.array([0, 2], dtype=np.int32), f"zs_tick_{n}": np.array([1, 3], dtype=np.int32),
            f"zs_value_{n}": np.array([5, -7], dtype=np.int16), f"channels_{n}": np.arange(3, dtype=np.int32),
            f"tickinfo_{n}": np.array([0.0, 500.0, 0.0]), f"truth_channel_{n}": np.array([1], dtype=np.int32),
            f"truth_tick_{n}": np.array([2], dtype=np.int32), f"truth_charge_{n}": np.array([-3e3], dtype=np.float32)}


def frame_file(frames, meta='{"run": {"events": {"first": 0, "max": 2}, "threads": 2}}', compressed=False):
    arrays = {"metadata": metadata(meta), "channel_plane": np.zeros(3, dtype=np.int32)} if meta is not None else {}
    for frame in frames:
        arrays.update(frame)
    return npz_bytes(arrays, compressed)


def merge_seeds():
    good = frame_file([dense_frame(0), dense_frame(1)])
    return {
        "dense.npz": good,
        "compressed.npz": frame_file([dense_frame(7), dense_frame(8)], compressed=True),
        "signed.npz": frame_file([dense_frame(-5), dense_frame(-4)]),
        "ten_digits.npz": frame_file([dense_frame(1000000000), dense_frame(2147483647)]),
        "suppressed.npz": frame_file([suppressed_frame(3), suppressed_frame(4)], compressed=True),
        "not_event_names.npz": frame_file([dense_frame("01"), dense_frame("-0"), dense_frame(2147483648)]),
        "gap.npz": frame_file([dense_frame(0), dense_frame(2)]),
        "no_metadata.npz": frame_file([dense_frame(0)], meta=None),
        "bad_metadata.npz": frame_file([dense_frame(0)], meta='{"run": '),
        "truncated.npz": good[: len(good) * 2 // 3],
    }


def response_seeds(corpus):
    return {p.name + ".gz": gzip.compress(p.read_bytes(), mtime=0) for p in sorted(corpus.glob("*.json"))}


def sampling_input(mode, charges, key=0x5EED):
    """fuzz_patch_sampling's bytes: the mode, the key, then per depo four 16-bit
    fractions (time, pitch, their widths) and the charge."""
    depos = b"".join(struct.pack("<4Hd", (9000 + 7919 * i) % 65536, (20000 + 3001 * i) % 65536,
                                 (4000 + 977 * i) % 16000, (6000 + 1999 * i) % 30000, q)
                     for i, q in enumerate(charges))
    return struct.pack("<BQ", mode, key) + depos


def sampling_seeds():
    decades = [sign * 10.0 ** d for d in range(-6, 10) for sign in (-1,)]
    # What a short electron lifetime leaves of a depo: below a float's range, and
    # the few electrons whose fluctuated total is small.
    attenuated = [-5e-324, -1e-300, -1e-50, -1.4e-45, 1e-40, -0.6, -1.0, 1.5, -2.0, -3.0]
    seeds = {}
    for mode, name in enumerate(["none", "fixed", "per_event"]):
        seeds[f"decades_{name}"] = sampling_input(mode, decades)
        seeds[f"attenuated_{name}"] = sampling_input(mode, attenuated)
    return seeds


def main():
    target, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    seeds = {"fuzz_npz_depos": npz_seeds, "fuzz_response_file": lambda: response_seeds(corpus),
             "fuzz_patch_sampling": sampling_seeds, "fuzz_merge": merge_seeds}.get(target)
    if seeds:
        for name, data in seeds().items():
            (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
