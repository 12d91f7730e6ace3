"""The Python package against the app: the same frames bit for bit, the same
error messages; the numpy interface; jobs from several Python threads; the
frame files the app writes read back, and plotted."""

import importlib.util
import json
import math
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

import tarvel

APP = os.environ["TARVEL_APP"]
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
FLUCTUATED_JOB = os.path.join(DATA, "fluctuated_job.jsonnet")
SINK_FORMS_JOB = os.path.join(DATA, "sink_forms_job.jsonnet")
BRANCHED_JOB = os.path.join(DATA, "branched_job.jsonnet")
PLOT_SCRIPT = os.path.join(HERE, os.pardir, os.pardir, "examples", "plot_frames.py")
OPENMP_BINDING = ("OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY")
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

    def test_simulate_gives_the_apps_frames(self):
        # The depos handed over in memory make the frames of the same depos read from a file.
        depos = track_depos(4)
        events = tarvel.simulate([depos[f"depos_{n}"] for n in range(4)], seed=7, fluctuate=True)
        self.assert_app_frames(events, [0, 1, 2, 3])

    def test_input_files_are_taken_in_the_job_files_folder(self):
        # As the app takes them, whatever the working directory.
        job_file = os.path.join(self.tmp.name, "job.jsonnet")
        shutil.copy(FLUCTUATED_JOB, job_file)
        with tempfile.TemporaryDirectory() as elsewhere:
            cwd = os.getcwd()
            os.chdir(elsewhere)
            try:
                events = tarvel.Job(job_file, ext_vars={"depos": "depos.npz"}).run()
            finally:
                os.chdir(cwd)
        self.assert_app_frames(events, [0, 1, 2, 3])

    def test_event_ranges(self):
        # (events, skip): as the app's -n and --skip; one Job runs them all in turn.
        job = tarvel.Job(FLUCTUATED_JOB, ext_vars={"depos": self.depo_file})
        for events, skip in [(None, 0), (1, 2), (None, 3), (2, 0), (0, 1), (None, 0)]:
            with self.subTest(events=events, skip=skip):
                last = 4 if events is None else min(4, skip + events)
                self.assert_app_frames(job.run(events=events, skip=skip), list(range(skip, last)))

    def test_branched_job_gives_the_apps_frames(self):
        # Two anodes simulated in branches, their frames merged into one.
        with tempfile.TemporaryDirectory() as tmp:
            code, err = run_app(["-c", BRANCHED_JOB, "-V", "depos=" + self.depo_file, "-o", tmp], tmp)
            self.assertEqual(code, 0, err)
            app = np.load(os.path.join(tmp, "frames.npz"))
            events = tarvel.Job(BRANCHED_JOB, ext_vars={"depos": self.depo_file}).run()
            self.assertEqual([e["ident"] for e in events], [0, 1, 2, 3])
            for event in events:
                n = event["ident"]
                with self.subTest(frame=n):
                    self.assertTrue(np.array_equal(event["frame"], app[f"frame_{n}"]))
                    self.assertTrue(np.array_equal(event["channels"], app[f"channels_{n}"]))
                    self.assertTrue((event["channels"] < 1000).any() and (event["channels"] >= 1000).any())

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

    def test_simulation_job_names_its_wrong_arguments(self):
        head = "local det = import 'detectors.libsonnet';\n"
        for call, message in [
                ("electronics='yes'", "simulation_job: electronics must be true or false, got yes"),
                ("fluctuate=1", "simulation_job: fluctuate must be true or false, got 1"),
                ("source='tracks'", "simulation_job: source must be a component (tv.component(...)) or null, got tracks")]:
            with self.subTest(call):
                self.assertIn(message, app_error(head + f"det.simulation_job(det.small, 'depos.npz', {call})"))

    def test_job_names_and_texts(self):
        # A string that names no file says so, whatever Jsonnet makes of it.
        cases = [
            ("a missing .jsonnet file", "/missing/job.jsonnet", FileNotFoundError, "^\\[Errno 2\\] no job file: '/missing/job.jsonnet'$"),
            ("a missing .json file", "jobs/missing.json ", FileNotFoundError, "no job file: 'jobs/missing.json '"),
            ("a missing path-like", pathlib.Path("/missing/job"), FileNotFoundError, "no job file: '/missing/job'"),
            ("a missing file without suffix", "/missing/job", FileNotFoundError,
             "no job file, and as Jsonnet text: .*not a unary operator"),
            ("bad text", "{components: }", ValueError, "^cannot evaluate Jsonnet job file \"<job text>\""),
        ]
        for what, job, error, message in cases:
            with self.subTest(what), self.assertRaisesRegex(error, message):
                tarvel.Job(job)

    def test_non_finite_settings_are_refused_with_their_key(self):
        job = {"plugins": [], "components": [{"type": "Random", "data": {"seed": float("nan")}}]}
        cases = [
            ("simulation setting", lambda: tarvel.simulate(one_depo(100.0), readout_time=float("nan")),
             "setting readout_time is nan"),
            ("nested simulation setting", lambda: tarvel.simulate(one_depo(100.0), tick=[1.0, -np.inf]),
             r"setting tick\[1\] is -inf"),
            ("drifter setting", lambda: tarvel.simulate(one_depo(100.0), drifter={"lifetime": np.float32("inf")}),
             "setting drifter.lifetime is inf"),
            ("detector", lambda: tarvel.simulate(one_depo(100.0), detector={"pitch": float("nan")}),
             "setting detector.pitch is nan"),
            ("dict job", lambda: tarvel.Job(job), r"setting components\[0\].data.seed is nan"),
        ]
        for what, make, message in cases:
            with self.subTest(what), self.assertRaisesRegex(ValueError, message):
                make()

    def test_depos_go_to_a_memory_source_alone(self):
        memory_job = {"plugins": ["TarvelGen"],
                      "components": [{"type": "MemoryDepoSource"}, {"type": "Drifter"}, {"type": "NpzFrameSink"}],
                      "pipeline": ["MemoryDepoSource:", "Drifter:", "NpzFrameSink:"]}
        cases = [
            ("depos for a file source", lambda: tarvel.Job(FLUCTUATED_JOB, ext_vars={"depos": "d.npz"},
                                                           depos=one_depo(100.0)),
             "depos were given, but the job's source NpzDepoSource:depos is no MemoryDepoSource"),
            ("a memory source without depos", lambda: tarvel.Job(memory_job), "no depos were handed to it"),
        ]
        for what, make, message in cases:
            with self.subTest(what), self.assertRaisesRegex(ValueError, message):
                make()

    def test_unknown_detector_names_the_known_ones(self):
        # simulation_job is a field of detectors.libsonnet too, but no detector.
        known = "single_face_3mm, six_assemblies_wrapped, small, two_assemblies_3mm, two_faces"
        for name in ("big", "Small", "simulation_job", "small'] + {"):
            with self.subTest(name), self.assertRaisesRegex(
                    ValueError, f"^unknown detector {re.escape(repr(name))}: detectors.libsonnet has {known}$"):
                tarvel.simulate(one_depo(100.0), detector=name)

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
            # The bounds every depo source keeps, on the depos handed over in memory.
            ("a NaN position", one_depo(100.0, y=np.nan), "event 0: .*row 0: its y is nan"),
            ("an overflowing charge", one_depo(100.0, q=-1e20), "row 0: its charge -1e\\+20 is beyond"),
            ("a negative width", good * [1, 1, 1, 1, 1, -1, 1] + [0, 0, 0, 0, 0, -1, 0],
             "row 0: its longitudinal extent is negative"),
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


def fresh_python(code, env=None):
    """The run of code in a fresh interpreter (it must succeed)."""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert proc.returncode == 0, proc.stderr
    return proc


class Process(unittest.TestCase):

    def test_components_list_their_defaults(self):
        comps = tarvel.components()
        self.assertIn("readout_time", comps["DuvIdorivDepoTransform"])
        self.assertEqual(comps["NpzDepoSource"], {"filename": ""})
        self.assertIsNone(comps["KokkosEnv"])

    def test_listing_components_starts_and_prints_nothing(self):
        proc = fresh_python("import tarvel\nassert tarvel.components()['KokkosEnv'] is None\n")
        self.assertEqual((proc.stdout, proc.stderr), ("", ""))

    def test_openmp_binding(self):
        # Unset, the binding is set to what the runtime does anyway and Kokkos
        # does not warn about it; a user's own is kept.
        code = ("import os, numpy as np, tarvel\n"
                "print('binding:', os.environ.get('OMP_PROC_BIND'))\n"
                "tarvel.simulate(np.array([[0, -5000, 100, 0, 0, 0, 0.0]]))\n")
        unbound = {k: v for k, v in os.environ.items() if k not in OPENMP_BINDING}
        for given, binding in [({}, "false"), ({"OMP_PROC_BIND": "true"}, "true"), ({"OMP_PLACES": "cores"}, "None")]:
            with self.subTest(**given):
                stdout = fresh_python(code, env=dict(unbound, **given)).stdout
                self.assertIn(f"binding: {binding}\n", stdout)
                if not given:
                    self.assertNotIn("WARNING", stdout)

    def test_two_jobs_and_a_clean_exit(self):
        # A fresh interpreter: two jobs, the runtime stopped once at exit.
        code = ("import numpy as np, tarvel\n"
                "d = np.array([[0, -5000, 100, 0, 0, 0, 0.0]])\n"
                "a = tarvel.simulate(d)[0]['frame']; b = tarvel.simulate(d)[0]['frame']\n"
                "assert np.array_equal(a, b)\n")
        proc = fresh_python(code)
        self.assertEqual(proc.stdout.count("Kokkos::finalized"), 1, proc.stdout)


# A run of many events (each some tenths of a second), started in a fresh
# interpreter: it prints "interrupted" and shows that a later job runs when
# KeyboardInterrupt comes, which it raises again.
LONG_RUN = """
import numpy as np, tarvel
depo = np.array([[0, -5000, 100, 0, 0, 0, 0.0]])
try:
    tarvel.simulate([np.repeat(depo, 2000, axis=0)] * {events})
except KeyboardInterrupt:
    print("interrupted", flush=True)
    assert len(tarvel.simulate(depo)) == 1
    raise
"""
LONG_RUN_EVENTS = 200
EVENT_LINE = re.compile(r"\] event \d+[^:]*: 2000 depos")


class LongRun(unittest.TestCase):
    """What happens to a long run from outside: Ctrl-C, a kill."""

    def start(self, env=None):
        """The long run's process, once it has finished its first event."""
        proc = subprocess.Popen([sys.executable, "-c", LONG_RUN.format(events=LONG_RUN_EVENTS)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end, proc)
        self.first_lines = []
        for line in proc.stderr:
            self.first_lines.append(line)
            if EVENT_LINE.search(line):
                return proc
        self.fail("the run ended before its first event: " + "".join(self.first_lines))

    @staticmethod
    def end(proc):
        proc.kill()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def test_ctrl_c_stops_at_the_next_event(self):
        proc = self.start()
        proc.send_signal(signal.SIGINT)
        # A safety net only: the run stops after the event in flight, well before its end.
        stdout, stderr = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, -signal.SIGINT, stderr)
        self.assertTrue(stderr.rstrip().endswith("KeyboardInterrupt"), stderr)
        self.assertIn("interrupted\n", stdout)
        events_run = len(EVENT_LINE.findall("".join(self.first_lines) + stderr))
        self.assertLess(events_run, LONG_RUN_EVENTS / 2, "the events after Ctrl-C were run")

    def test_a_killed_run_leaves_no_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            proc = self.start(env=dict(os.environ, TMPDIR=tmp))
            proc.kill()
            proc.wait()
            self.assertEqual(os.listdir(tmp), [])


# The forms SINK_FORMS_JOB writes, as (zero_suppress, digitize); the thresholds
# leave out a share of the samples and keep the rest.
SINK_FORMS = {
    "mV": ("0", "false"),
    "mV zero-suppressed": ("0.05", "false"),
    "ADC": ("0", "true"),
    "ADC zero-suppressed": ("3", "true"),
}
DIGITIZER_BASELINES = np.array([900, 900, 400], dtype=np.float32)  # the Digitizer's defaults, per plane


class FrameFiles(unittest.TestCase):
    """The frame files the app writes, in each form, read back and plotted."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        events = track_depos(3)
        cls.files = {form: cls.write(form, events, *settings) for form, settings in SINK_FORMS.items()}
        # A bad depo in event 2 stops the job after frames 0 and 1.
        events["depos_2"] = events["depos_2"].copy()
        events["depos_2"][5, 0] = np.nan
        cls.files["partial"] = cls.write("partial", events, *SINK_FORMS["mV zero-suppressed"]) + ".partial"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def write(cls, form, events, zero_suppress, digitize):
        """The frame file of the job on these events."""
        out = os.path.join(cls.tmp.name, form.replace(" ", "_"))
        os.mkdir(out)
        depo_file = os.path.join(out, "depos.npz")
        np.savez(depo_file, **events)
        code, err = run_app(["-c", SINK_FORMS_JOB, "-V", "depos=" + depo_file, "-V", "zero_suppress=" + zero_suppress,
                             "-V", "digitize=" + digitize, "-o", out], out)
        assert (code == 0) == (form != "partial"), err
        return os.path.join(out, "frames.npz")

    def assert_same_frames(self, frames, expected, compare=("frame",)):
        self.assertEqual([f["ident"] for f in frames], [e["ident"] for e in expected])
        for frame, other in zip(frames, expected):
            with self.subTest(ident=frame["ident"]):
                self.assertEqual((frame["time"], frame["tick"]), (other["time"], other["tick"]))
                for key in compare + ("channels",):
                    self.assertEqual(frame[key].dtype, other[key].dtype, key)
                    self.assertTrue(np.array_equal(frame[key], other[key]), key)
                for key in ("channel", "tick", "charge"):
                    self.assertTrue(np.array_equal(frame["truth"][key], other["truth"][key]), key)

    def test_dense_files_read_as_written(self):
        for form, dtype in [("mV", np.float32), ("ADC", np.int16)]:
            with self.subTest(form), np.load(self.files[form]) as npz:
                written = [{"ident": n, "frame": npz[f"frame_{n}"], "channels": npz[f"channels_{n}"],
                            "time": npz[f"tickinfo_{n}"][0], "tick": npz[f"tickinfo_{n}"][1],
                            "truth": {k: npz[f"truth_{k}_{n}"] for k in ("channel", "tick", "charge")}}
                           for n in range(3)]
                self.assertEqual(written[0]["frame"].dtype, dtype)
                self.assert_same_frames(tarvel.read_frames(self.files[form]), written)

    def test_zero_suppressed_files_expand_to_the_dense_frames(self):
        # Every sample left out reads as its row's baseline; the others as written.
        planes = tarvel.read_metadata(self.files["mV"])["channel_plane"]
        for form, dense_form, threshold, baselines in [
                ("mV zero-suppressed", "mV", 0.05, np.zeros(3, dtype=np.float32)),
                ("ADC zero-suppressed", "ADC", 3, DIGITIZER_BASELINES)]:
            with self.subTest(form):
                expected = tarvel.read_frames(self.files[dense_form])
                baseline = baselines[planes][:, np.newaxis]
                for event in expected:
                    kept = np.abs(event["frame"] - baseline) >= threshold
                    self.assertTrue(kept.any() and not kept.all(), "the threshold tells nothing")
                    event["frame"] = np.where(kept, event["frame"], baseline).astype(event["frame"].dtype)
                self.assert_same_frames(tarvel.read_frames(self.files[form]), expected)

    def test_partial_file_reads_its_finished_frames(self):
        complete = tarvel.read_frames(self.files["mV zero-suppressed"])
        self.assert_same_frames(tarvel.read_frames(self.files["partial"]), complete[:2])
        info = tarvel.read_metadata(self.files["partial"])
        self.assertEqual(info["metadata"]["pipeline"][-1], "NpzFrameSink:frames")
        # Killed while it wrote the copy of its directory, a job leaves a file
        # ending in part of that copy (after a hole), which numpy cannot pass over.
        torn = os.path.join(self.tmp.name, "torn.npz.partial")
        with open(self.files["partial"], "rb") as whole, open(torn, "wb") as out:
            out.write(whole.read() + bytes(1 << 17) + b"PK\x01\x02" + bytes(300))
        self.assert_same_frames(tarvel.read_frames(torn), complete[:2])

    def test_metadata(self):
        info = tarvel.read_metadata(self.files["ADC"])
        self.assertIn("Digitizer:adc", info["metadata"]["pipeline"])
        self.assertEqual((info["channel_plane"].dtype, info["channel_face"].dtype), (np.int32, np.int32))
        self.assertEqual(list(np.bincount(info["channel_plane"])), [40, 40, 30])  # the small detector's planes
        self.assertFalse(info["channel_face"].any())
        # A file of frames alone, as a sink without anode and metadata writes it.
        bare = os.path.join(self.tmp.name, "bare.npz")
        np.savez(bare, frame_4=np.ones((2, 3), np.float32), channels_4=np.array([7, 9], np.int32),
                 tickinfo_4=np.array([10.0, 500.0, 0.0]))
        self.assertEqual(tarvel.read_metadata(bare), {"metadata": None, "channel_plane": None, "channel_face": None})
        [frame] = tarvel.read_frames(bare)
        self.assertEqual((frame["ident"], frame["time"], frame["tick"], "truth" in frame), (4, 10.0, 500.0, False))

    def test_bad_files(self):
        # Each case writes its file to an open binary file.
        def edited(edit, form="mV zero-suppressed"):
            with np.load(self.files[form]) as npz:
                arrays = dict(npz)
            edit(arrays)
            return lambda f: np.savez(f, **arrays)

        def set_item(name, index, value):
            return lambda arrays: arrays[name].__setitem__(index, value)

        with open(self.files["mV"], "rb") as f:
            archive = f.read()
        read_frames, read_metadata = tarvel.read_frames, tarvel.read_metadata
        cases = [
            ("text", lambda f: f.write(b"frames\n"), read_frames, "not an npz archive"),
            ("one array", lambda f: np.save(f, np.zeros(3, np.float32)), read_frames, "not an npz archive"),
            ("truncated", lambda f: f.write(archive[:len(archive) // 2]), read_frames, "not an npz archive"),
            ("no frames", lambda f: np.savez(f, metadata=np.frombuffer(b"{}", np.uint8)), read_frames,
             r"holds no frames \(no frame_N or shape_N arrays\)"),
            ("a zero-suppressed array missing", edited(lambda a: a.pop("zs_tick_1")), read_frames,
             "frame 1 lacks array zs_tick_1"),
            ("a truth array missing", edited(lambda a: a.pop("truth_charge_0")), read_frames,
             "frame 0 lacks array truth_charge_0"),
            ("both forms", edited(lambda a: a.update(frame_2=np.zeros((110, 1600), np.float32))), read_frames,
             "frame 2 has array frame_2, which a zero-suppressed frame does not have"),
            ("rows and channels", edited(lambda a: a.update(channels_0=a["channels_0"][:-1]), "mV"), read_frames,
             "array frame_0 must have 109 rows, got 110"),
            ("channel not in the frame", edited(set_item("zs_channel_0", 0, 999)), read_frames,
             "array zs_channel_0 has channel 999, not in channels_0"),
            ("tick outside the frame", edited(set_item("zs_tick_0", 0, 1600)), read_frames,
             "array zs_tick_0 has tick 1600, outside the 1600 ticks"),
            ("float64 samples", edited(lambda a: a.update(zs_value_0=a["zs_value_0"].astype(np.float64))), read_frames,
             r"array zs_value_0 has dtype float64, not float32 \(mV\) or int16 \(ADC counts\)"),
            ("samples and baselines apart", edited(lambda a: a.update(zs_value_0=a["zs_value_0"].astype(np.int16))),
             read_frames, "array zs_value_0 has dtype int16, baseline_0 float32"),
            ("metadata not JSON", edited(lambda a: a.update(metadata=np.frombuffer(b"{pipeline", np.uint8))),
             read_metadata, "array metadata holds no JSON text"),
            ("one channel map", edited(lambda a: a.pop("channel_face")), read_metadata,
             "array channel_plane comes without channel_face"),
        ]
        for i, (what, write, read, message) in enumerate(cases):
            with self.subTest(what):
                path = os.path.join(self.tmp.name, f"bad{i}.npz")
                with open(path, "wb") as f:
                    write(f)
                with self.assertRaisesRegex(ValueError, f"^{re.escape(path)}: {message}"):
                    read(path)
        with self.assertRaises(FileNotFoundError):
            read_frames(os.path.join(self.tmp.name, "missing.npz"))

    def test_reader_needs_numpy_alone(self):
        code = ("import importlib.util, sys\n"
                "spec = importlib.util.spec_from_file_location('frames', sys.argv[1])\n"
                "frames = importlib.util.module_from_spec(spec)\n"
                "spec.loader.exec_module(frames)\n"
                "print(len(frames.read_frames(sys.argv[2])))\n")
        proc = subprocess.run([sys.executable, "-c", code, tarvel.frames.__file__, self.files["ADC zero-suppressed"]],
                              capture_output=True, text=True, env={"PATH": os.environ["PATH"]})
        self.assertEqual((proc.returncode, proc.stdout), (0, "3\n"), proc.stderr)

    @unittest.skipUnless(importlib.util.find_spec("matplotlib"), "matplotlib is not installed")
    def test_plot_script_draws_zero_suppressed_files(self):
        # ADC counts in a file of one frame, to keep it quick.
        adc = os.path.join(self.tmp.name, "adc.npz")
        with np.load(self.files["ADC zero-suppressed"]) as npz:
            np.savez(adc, **{name: npz[name] for name in npz.files if not name.endswith(("_1", "_2"))})
        for path, waveforms, pngs in [
                (self.files["partial"], ["-w", "5,100"], ["frame0", "frame0_waveforms", "frame1", "frame1_waveforms"]),
                (adc, [], ["frame0"])]:
            with self.subTest(os.path.basename(path)), tempfile.TemporaryDirectory() as out:
                proc = subprocess.run([sys.executable, PLOT_SCRIPT, path, "-o", out] + waveforms,
                                      capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                stem = os.path.basename(path).split(".")[0]
                self.assertEqual(proc.stdout.split(), [os.path.join(out, f"{stem}_{png}.png") for png in pngs])
                self.assertTrue(all(os.path.isfile(p) for p in proc.stdout.split()))

class Layouts(unittest.TestCase):
    """The job library's layouts of several anodes, from one command."""

    def test_collection_truth_holds_the_charge_of_each_anode(self):
        # One depo 10 cm into the drift volume of each anode's first face, a
        # different charge on each: the truth on that anode's collection plane
        # sums to it (no electron is lost on the way, nor read by another anode).
        for name, faces_per_anode in (("two_assemblies_3mm", 1), ("six_assemblies_wrapped", 2)):
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                detector = json.loads(tarvel._tarvel._load_job(
                    "<layout>", f"(import 'detectors.libsonnet').{name}", [], []))
                depos, charges = [], []
                for k, anode in enumerate(detector["anodes"]):
                    face = anode["faces"][0]
                    (x0, y0, z0), (x1, y1, z1) = face["sensitive"]
                    into = 1.0 if x0 + x1 > 2 * face["response_plane"] else -1.0
                    charges.append(-1000.0 * (k + 1))
                    depos.append([0.0, charges[-1], face["response_plane"] + into * 100.0,
                                  (y0 + y1) / 2, (z0 + z1) / 2, 0.0, 0.0])
                np.savez(os.path.join(tmp, "depos.npz"), depos_0=np.array(depos))
                with open(os.path.join(tmp, "job.jsonnet"), "w") as f:
                    f.write(f"local det = import 'detectors.libsonnet';\n"
                            f"det.simulation_job(det.{name}, 'depos.npz', drifter={{lifetime: 1e15}},\n"
                            f"                   settings={{truth: true, readout_time: 3e5}})\n")
                code, err = run_app(["-c", "job.jsonnet", "-o", "out"], tmp)
                self.assertEqual(code, 0, err)
                frames = os.path.join(tmp, "out", "frames.npz")
                truth = tarvel.read_frames(frames)[0]["truth"]
                maps = tarvel.read_metadata(frames)
                row = {c: i for i, c in enumerate(tarvel.read_frames(frames)[0]["channels"])}
                rows = np.array([row[c] for c in truth["channel"]])
                collection = maps["channel_plane"][rows] == 2
                anode = maps["channel_face"][rows] // faces_per_anode
                sums = np.bincount(anode[collection], weights=truth["charge"][collection].astype(np.float64),
                                   minlength=len(charges))
                np.testing.assert_allclose(sums, -np.array(charges), rtol=1e-5)  # the truth counts electrons



class EdgeCharge(unittest.TestCase):
    """Charge beyond a plane's impact positions or the readout window is lost, and reported."""

    @staticmethod
    def share(center, sigma, low, high, nsigma=3):
        """The share of the normal distribution's nsigma interval within [low, high]."""
        cdf = lambda x: 0.5 * (1 + math.erf((x - center) / (sigma * math.sqrt(2))))
        lo, hi = center - nsigma * sigma, center + nsigma * sigma
        if lo >= low and hi <= high:
            return 1.0
        return max(0.0, cdf(min(hi, high)) - cdf(max(lo, low))) / (cdf(hi) - cdf(lo))

    def test_truth_of_each_plane_is_the_share_within_and_the_rest_is_reported(self):
        det = json.loads(tarvel._tarvel._load_job("<small>", "(import 'detectors.libsonnet').small", [], []))
        face, speed = det["faces"][0], det["drift_speed"]
        start = -det["response_distance"] / speed  # tv.readout_start, as simulation_job sets it
        end = start + det["readout_time"]
        w = face["planes"][2]
        half = w["nwires"] * w["pitch"] / 2  # the collection plane's impact positions, centred on z = 0
        # Made at the response plane, undiffused and unattenuated on the way: (t, q, x, y, z,
        # sigma_L, sigma_T). u and v hold each of these depos well inside their wires.
        x, q = face["response_plane"], -10000.0
        cases = {
            "1.5 mm beyond the last collection wire": [300e3, q, x, 0, half - w["pitch"] / 2 + 1.5, 1.6, 3.0],
            "near the window start": [start + 1500, q, x, 0, 0, 2 * speed * 1000, 1.0],
            "near the window end": [end - 1000, q, x, 0, 0, 2 * speed * 1000, 1.0],
            "inside": [300e3, q, x, 0, 0, 2 * speed * 1000, 1.0],
        }
        for name, depo in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                np.savez(os.path.join(tmp, "depos.npz"), depos_0=np.array([depo]))
                with open(os.path.join(tmp, "job.jsonnet"), "w") as f:
                    f.write("local det = import 'detectors.libsonnet';\n"
                            "det.simulation_job(det.small, 'depos.npz', drifter={DL: 0, DT: 0, lifetime: 1e15},\n"
                            "                   settings={truth: true})\n")
                code, err = run_app(["-c", "job.jsonnet", "-o", "out", "-L", "info"], tmp)
                self.assertEqual(code, 0, err)
                frames = os.path.join(tmp, "out", "frames.npz")
                frame = tarvel.read_frames(frames)[0]
                row = {c: i for i, c in enumerate(frame["channels"])}
                truth = frame["truth"]
                plane = tarvel.read_metadata(frames)["channel_plane"][[row[c] for c in truth["channel"]]]
                sums = np.bincount(plane, weights=truth["charge"].astype(np.float64), minlength=3)
                t, _, _, _, z, sigma_l, sigma_t = depo
                in_time = self.share(t, sigma_l / speed, start, end)
                expected = -q * in_time * np.array([1, 1, self.share(z, sigma_t, -half, half)])
                np.testing.assert_allclose(sums, expected, rtol=1e-6)
                lost = [float(v) for v in re.findall(r"0 of 1 depos wholly and 1 in part \(([^ ]+) of 10000 electrons\)", err)]
                np.testing.assert_allclose(lost, [-q - s for s in sums if s < -q * (1 - 1e-6)], rtol=1e-5)

if __name__ == "__main__":
    unittest.main()
