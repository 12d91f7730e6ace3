#!/usr/bin/python3
"""Write the binary seeds of a fuzz target into its (scratch) corpus folder:
.npz depo files made by numpy (valid ones and near misses) for fuzz_npz_depos,
gzip copies of the JSON seeds for fuzz_response_file. Other targets have none.

    make_seeds.py TARGET CORPUS_DIR
"""
import gzip
import io
import pathlib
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


def response_seeds(corpus):
    return {p.name + ".gz": gzip.compress(p.read_bytes(), mtime=0) for p in sorted(corpus.glob("*.json"))}


def main():
    target, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    seeds = {"fuzz_npz_depos": npz_seeds, "fuzz_response_file": lambda: response_seeds(corpus)}.get(target)
    if seeds:
        for name, data in seeds().items():
            (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
