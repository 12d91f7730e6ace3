"""The Python package against the app: the same frames bit for bit, the same
error messages; the numpy interface; jobs from several Python threads."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

import tarvel

APP = os.environ["TARVEL_APP"]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
FLUCTUATED_JOB = os.path.join(DATA, "fluctuated_job.jsonnet")
# The small detector's planes u, v, w have 40, 40 and 30 channels, in that order.
W_ROWS = slice(80, 110)
DRIFT_SPEED = 1.6e-3  # mm/ns, the detectors' drift speed


def run_app(args, cwd):
    """The app's exit code and standard error."""
    proc = subprocess.run([APP, "-L", "warn", "--diagnostics", "none"] + args, cwd=cwd,
                          capture_output=True, text=True)
    return proc.returncode, proc.stderr


def app_error(job_text):
    """The message the app reports for the job (it must fail)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "job.jsonnet")
        with open(path, "w") as f:
            f.write(job_text)
        code, err = run_app(["-c", path, "-o", tmp], tmp)
    assert code != 0, "the app ran a job meant to fail"
    line = [l for l in err.splitlines() if l.startswith("tarvel: error: ")][0]
    return line[len("tarvel: error: "):]


def track_depos(nevents, ndepos=300):
    """Events of depos along a line through the small detector, each its own."""
    rng = np.random.default_rng(3)
    events = {}
    for n in range(nevents):
        s = np.linspace(0, 1, ndepos)[:, None]
        start, end = rng.uniform([30, -50, -50], [80, 50, 50]), rng.uniform([300, -50, -50], [450, 50, 50])
        xyz = start + s * (end - start)
        events[f"depos_{n}"] = np.column_stack([np.zeros(ndepos), np.full(ndepos, -4000.0), xyz,
                                                np.zeros(ndepos), np.zeros(ndepos)])
    return events


class AppEquality(unittest.TestCase):
    """A job run from Python gives the app's frames bit for bit, per event
    (fluctuated, so the per-event seeding shows), in every form a job takes."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.depo_file = os.path.join(cls.tmp.name, "depos.npz")
        np.savez(cls.depo_file, **track_depos(4))
        code, err = run_app(["-c", FLUCTUATED_JOB, "-V", "depos=" + cls.depo_file, "-o", cls.tmp.name],
                            cls.tmp.name)
        assert code == 0, err
        cls.app = np.load(os.path.join(cls.tmp.name, "frames.npz"))
        dump = subprocess.run([APP, "-c", FLUCTUATED_JOB, "-V", "depos=" + cls.depo_file, "--dump-config"],
                              capture_output=True, text=True, check=True)
        cls.resolved = json.loads(dump.stdout)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_app_frames(self, events, idents):
        self.assertEqual([e["ident"] for e in events], idents)
        for event in events:
            n = event["ident"]
            with self.subTest(frame=n):
                self.assertEqual(event["frame"].dtype, np.float32)
                self.assertTrue(np.array_equal(event["frame"], self.app[f"frame_{n}"]))
                self.assertTrue(np.array_equal(event["channels"], self.app[f"channels_{n}"]))
                time0, tick, _ = self.app[f"tickinfo_{n}"]
                self.assertEqual((event["time"], event["tick"]), (time0, tick))

    def test_job_forms(self):
        with open(FLUCTUATED_JOB) as f:
            text = f.read()
        forms = {
            "file": lambda: tarvel.Job(FLUCTUATED_JOB, ext_vars={"depos": self.depo_file}),
            "Jsonnet text": lambda: tarvel.Job(text, ext_vars={"depos": self.depo_file}),
            "dict": lambda: tarvel.Job(self.resolved),
        }
        for form, make in forms.items():
            with self.subTest(form=form):
                self.assert_app_frames(make().run(), [0, 1, 2, 3])

    def test_event_ranges(self):
        # (events, skip): as the app's -n and --skip; one Job runs them all in turn.
        job = tarvel.Job(FLUCTUATED_JOB, ext_vars={"depos": self.depo_file})
        for events, skip in [(None, 0), (1, 2), (None, 3), (2, 0), (0, 1), (None, 0)]:
            with self.subTest(events=events, skip=skip):
                last = 4 if events is None else min(4, skip + events)
                self.assert_app_frames(job.run(events=events, skip=skip), list(range(skip, last)))

    def test_negative_range_is_refused(self):
        job = tarvel.Job(FLUCTUATED_JOB, ext_vars={"depos": self.depo_file})
        for kwargs in [{"events": -1}, {"skip": -2}]:
            with self.subTest(**kwargs), self.assertRaisesRegex(ValueError, "must not be negative"):
                job.run(**kwargs)


def one_depo(x, q=-10000.0, y=0.0, z=0.0):
    return np.array([[0.0, q, x, y, z, 0.0, 0.0]])


class SingleDepo(unittest.TestCase):
    """The charge of one depo as the collection plane sees it."""

    LIFETIME = 2e5  # ns: 0.2 ms, so the drift loses a clear share
    RESPONSE_PLANE = 105.0  # mm: the small detector's, where the drifter takes the charge

    def collected(self, depos, lifetime=LIFETIME):
        event = tarvel.simulate(depos, drifter={"lifetime": lifetime})[0]
        return event, event["frame"][W_ROWS].astype(np.float64)

    def test_lifetime_attenuation(self):
        # Electrons captured on the way to the response plane: exp(-drift time / lifetime).
        for x in (150.0, 300.0, 450.0):
            with self.subTest(x=x):
                _, kept = self.collected(one_depo(x))
                _, all_of_it = self.collected(one_depo(x), lifetime=1e12)
                self.assertGreater(all_of_it.sum(), 0)  # unipolar collection of ionisation electrons
                expected = np.exp(-(x - self.RESPONSE_PLANE) / DRIFT_SPEED / self.LIFETIME)
                self.assertAlmostEqual(kept.sum() / all_of_it.sum(), expected, delta=1e-5 * expected)

    def test_arrival_follows_the_drift(self):
        near, far = 150.0, 400.0
        (ev, w_near), (_, w_far) = self.collected(one_depo(near)), self.collected(one_depo(far))
        peak_ticks = [np.unravel_index(np.argmax(w), w.shape)[1] for w in (w_near, w_far)]
        self.assertAlmostEqual((peak_ticks[1] - peak_ticks[0]) * ev["tick"], (far - near) / DRIFT_SPEED,
                               delta=2 * ev["tick"])

    def test_charge_scales_and_column_forms_agree(self):
        _, w1 = self.collected(one_depo(200.0, q=-10000.0))
        _, w3 = self.collected(one_depo(200.0, q=-30000.0))
        self.assertAlmostEqual(w3.sum() / w1.sum(), 3.0, delta=1e-5)
        columns = dict(zip(tarvel.DEPO_COLUMNS, one_depo(200.0, q=-10000.0).T))
        _, w_dict = self.collected(columns)
        self.assertTrue(np.array_equal(w_dict, w1))


class BadInput(unittest.TestCase):
    """Errors come as Python's exceptions with the app's messages."""

    def test_bad_jobs_raise_what_the_app_reports(self):
        head = "local det = import 'detectors.libsonnet';\n"
        with tempfile.TemporaryDirectory() as tmp:
            depo_file = os.path.join(tmp, "depos.npz")
            np.savez(depo_file, depos_0=one_depo(200.0))
            self.check_messages(head, json.dumps(depo_file))

    def check_messages(self, head, depo_file):
        cases = [
            ("misspelt drifter key", ValueError,
             head + f"det.simulation_job(det.small, {depo_file}, drifter={{lifetme: 1e6}})"),
            ("negative seed", ValueError,
             head + f"det.simulation_job(det.small, {depo_file}) + {{seed: -1}}"),
            ("missing depo file", OSError,
             head + "det.simulation_job(det.small, '/nonexistent/depos.npz')"),
        ]
        for what, error, text in cases:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    tarvel.Job(text)
                self.assertEqual(str(caught.exception), app_error(text))

    def test_bad_setting_through_simulate(self):
        with self.assertRaisesRegex(ValueError, 'unknown key "readout_tme".*did you mean "readout_time"'):
            tarvel.simulate(one_depo(100.0), readout_tme=1e6)

    def test_bad_depo_arrays(self):
        good = one_depo(100.0)
        cases = [
            ("integers", good.astype(np.int64), "must be float32 or float64, got int64"),
            ("six columns", good[:, :6], r"must be n x 7 .*got shape \(1, 6\)"),
            ("one row as 1-D", good[0], r"must be n x 7 .*got shape \(7,\)"),
            ("transposed", good.T, r"must be n x 7 .*got shape \(7, 1\)"),
            ("a column missing", {c: good[:, i] for i, c in enumerate(tarvel.DEPO_COLUMNS[:-1])},
             "missing: \\['sigma_T'\\]"),
        ]
        for what, depos, message in cases:
            with self.subTest(what), self.assertRaisesRegex(ValueError, message):
                tarvel.simulate(depos)


class Threads(unittest.TestCase):
    """Jobs run from several Python threads; the GIL is free while they run."""

    def test_two_threads_each_run_a_job(self):
        depos = [np.vstack([one_depo(x, y=y) for x in np.linspace(50, 450, 40)])
                 for y in (-40.0, 0.0, 40.0)]
        alone = tarvel.simulate(depos, detector="two_faces", fluctuate=True, seed=5)
        results, spans = {}, {}

        def work(name):
            start = time.monotonic()
            results[name] = tarvel.simulate(depos, detector="two_faces", fluctuate=True, seed=5)
            spans[name] = (start, time.monotonic())

        threads = [threading.Thread(target=work, args=(n,)) for n in ("a", "b")]
        for t in threads:
            t.start()
        beats = []  # the main thread runs Python meanwhile: the GIL is not held
        while any(t.is_alive() for t in threads):
            beats.append(time.monotonic())
            time.sleep(0.001)
        for t in threads:
            t.join()

        for name in ("a", "b"):
            with self.subTest(thread=name):
                for mine, ref in zip(results[name], alone, strict=True):
                    self.assertTrue(np.array_equal(mine["frame"], ref["frame"]))
        (a0, a1), (b0, b1) = spans["a"], spans["b"]
        self.assertLess(max(a0, b0), min(a1, b1), "the two runs were never in flight together")
        busy = [t for t in beats if max(a0, b0) < t < min(a1, b1)]
        self.assertGreater(len(busy), 10, "the main thread did not run while both jobs did")


class Process(unittest.TestCase):

    def test_components_list_their_defaults(self):
        comps = tarvel.components()
        self.assertIn("readout_time", comps["DuvIdorivDepoTransform"])
        self.assertEqual(comps["NpzDepoSource"], {"filename": ""})
        self.assertIsNone(comps["KokkosEnv"])

    def test_two_jobs_and_a_clean_exit(self):
        # A fresh interpreter: two jobs, the runtime stopped once at exit.
        code = ("import numpy as np, tarvel\n"
                "d = np.array([[0, -5000, 100, 0, 0, 0, 0.0]])\n"
                "a = tarvel.simulate(d)[0]['frame']; b = tarvel.simulate(d)[0]['frame']\n"
                "assert np.array_equal(a, b)\n")
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout.count("Kokkos::finalized"), 1, proc.stdout)


if __name__ == "__main__":
    unittest.main()
