#!/usr/bin/env python3
"""The figures report.py derives from what it measured: floors a frame beats,
the whole jobs' figures and targets, and the events a job wrote."""

import os
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402


def workload(threads, frame_min, convolution, floor, convolution_floor):
    return {"threads": threads,
            "phases": {"frame_min": frame_min, "convolution": convolution},
            "references": {"floor": floor, "convolution_floor": convolution_floor}}


class FloorsBeaten(unittest.TestCase):
    def test_runs_below_their_floor_are_named(self):
        cases = [
            # (fastest frame, convolution, floor, convolution floor), what is reported
            ((2.0, 1.0, 1.5, 0.9), []),
            ((1.4, 1.0, 1.5, 0.9), ["fastest frame"]),
            ((2.0, 0.8, 1.5, 0.9), ["convolution"]),
            ((0.5, 0.4, 1.5, 0.9), ["fastest frame", "convolution"]),
        ]
        for figures, expected in cases:
            with self.subTest(figures=figures):
                found = report.floors_beaten({"w": {"by_threads": {"all": workload(4, *figures)}}})
                self.assertEqual(len(found), len(expected), found)
                for line, what in zip(found, expected):
                    self.assertIn(f"w at 4 thread(s): the {what} took", line)

    def test_a_missing_reference_is_no_floor(self):
        fig = workload(1, 0.1, 0.1, None, None)
        self.assertEqual(report.floors_beaten({"w": {"by_threads": {"one": fig}}}), [])


def run(seconds, user, system):
    return {"seconds": seconds, "user": user, "system": system, "minflt": 0, "peak_rss_bytes": 1 << 30}


class JobFigures(unittest.TestCase):
    job = {"config": "job.jsonnet", "by_threads": {
        "1": {"events": 2, "runs": [run(4.0, 3.9, 0.1), run(3.0, 2.9, 0.1), run(5.0, 4.9, 0.1)]},
        "4": {"events": 2, "runs": [run(1.5, 4.0, 0.6), run(1.0, 4.0, 0.4)]},
    }}

    def test_fastest_run_and_usage_of_all_runs(self):
        entry = report.job_figures("j", self.job, 4)
        one, alls = entry["by_threads"]["one"], entry["by_threads"]["all"]
        self.assertEqual((one["seconds"], one["seconds_median"], one["seconds_max"]), (3.0, 4.0, 5.0))
        self.assertEqual((one["runs"], alls["runs"]), (3, 2))
        self.assertAlmostEqual(entry["speedup"], 3.0)
        self.assertAlmostEqual(one["events_per_core_hour"], 3600 * 2 / 3.0)
        self.assertAlmostEqual(alls["events_per_core_hour"], 3600 * 2 / (1.0 * 4))
        # System over user time of the runs together, not of the fastest one.
        self.assertAlmostEqual(alls["system_to_user"], 1.0 / 8.0)

    def test_targets(self):
        targets = {t["name"]: t["met"] for t in report.job_figures("j", self.job, 4)["targets"]}
        # 3x at 4 threads: above 0.55 x 4; system time 12.5% of user time.
        self.assertEqual(targets, {"j job speed-up at 4 threads": True,
                                   "system / user time, j job, 4 threads": False})
        targets = {t["name"]: t["met"] for t in report.job_figures("j", self.job, 6)["targets"]}
        self.assertFalse(targets["j job speed-up at 6 threads"])  # 3x < 0.55 x 6

    def test_one_thread_only(self):
        job = {"config": "job.jsonnet", "by_threads": {"1": self.job["by_threads"]["1"]}}
        entry = report.job_figures("j", job, 1)
        self.assertNotIn("speedup", entry)
        self.assertEqual(entry["targets"], [])

    def test_unknown_event_count(self):
        job = {"config": "job.jsonnet", "by_threads": {"1": {"events": None, "runs": [run(1.0, 1.0, 0.0)]}}}
        self.assertIsNone(report.job_figures("j", job, 1)["by_threads"]["one"]["events_per_core_hour"])


class EventsWritten(unittest.TestCase):
    def test_frames_of_the_npz_are_counted(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertIsNone(report.events_written(folder))
            with zipfile.ZipFile(os.path.join(folder, "frames.npz"), "w") as z:
                for name in ("metadata.npy", "frame_0.npy", "channels_0.npy", "frame_1.npy", "frame_2.txt"):
                    z.writestr(name, b"")
            self.assertEqual(report.events_written(folder), 2)


if __name__ == "__main__":
    unittest.main()
