"""Detector-signal simulation from Python.

    import numpy as np, tarvel
    depos = np.array([[0, -5000, 200, 0, 0, 0.5, 0.5]])   # t, q, x, y, z, sigma_L, sigma_T
    event = tarvel.simulate(depos, detector="small")[0]
    event["frame"]      # float32, channels x ticks
    event["channels"]   # the channel of each row

Jobs are the app's: tarvel.Job(file name, Jsonnet text or dict).run() gives the
frames the app would write, bit for bit (the same per-event seeding). Work runs
on one simulation thread with the GIL released (Ctrl-C stops a run after its
current event); the host's errors are raised as ValueError, KeyError,
IndexError, OSError or RuntimeError with its message.

tarvel.read_frames(path) and tarvel.read_metadata(path) read the frame files
the app writes, in any of their forms (see tarvel.frames, which needs numpy alone).
"""

import atexit
import errno
import json
import math
import numbers
import os

# Kokkos warns on every run when OMP_PROC_BIND is unset; "false" is what the
# OpenMP runtime does then anyway. The runtime reads its environment when it is
# loaded (with the extension, or with numpy's BLAS), so this comes first. A
# user's own binding (these variables) is left alone.
if not {"OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY"} & set(os.environ):
    os.environ["OMP_PROC_BIND"] = "false"

import numpy as np  # noqa: E402

from . import _tarvel  # noqa: E402
from .frames import read_frames, read_metadata  # noqa: E402

__all__ = ["DEPO_COLUMNS", "Job", "simulate", "components", "set_diagnostics", "read_frames",
           "read_metadata"]

#: The columns of a depo array, in the units of the host (ns, electrons with
#: their sign, mm): the depo file's layout.
DEPO_COLUMNS = ("t", "q", "x", "y", "z", "sigma_L", "sigma_T")


# A string ending so is a job file name, never job text.
_JOB_FILE_SUFFIXES = (".jsonnet", ".json", ".libsonnet")


def _refuse_non_finite(value, where):
    """Raise ValueError naming the first NaN or infinite number in value (a
    setting, a dict or a list of them): JSON and Jsonnet have no such numbers."""
    if isinstance(value, dict):
        for key, item in value.items():
            _refuse_non_finite(item, f"{where}.{key}" if where else str(key))
    elif isinstance(value, (list, tuple)):
        for i, item in enumerate(value):
            _refuse_non_finite(item, f"{where}[{i}]")
    elif isinstance(value, numbers.Real) and not isinstance(value, bool) and not math.isfinite(value):
        raise ValueError(f"setting {where} is {value}: settings must be finite numbers")


def _job_json(job, ext_vars, library_dirs):
    """The job's value as JSON text, and the folder its relative input files are
    taken in; which strings are file names: see Job."""
    load = lambda kind, text: _tarvel._load_job(kind, text, ext_vars, library_dirs)  # noqa: E731
    if isinstance(job, dict):
        _refuse_non_finite(job, "")
        return load("<dict>", json.dumps(job)), ""
    if not isinstance(job, (str, os.PathLike)):
        raise TypeError(f"a job is a file name, Jsonnet text or a dict, got {type(job).__name__}")
    one_line = isinstance(job, str) and "\n" not in job
    names_file = (not isinstance(job, str) or os.path.isfile(job) or
                  (one_line and job.strip().endswith(_JOB_FILE_SUFFIXES)))
    if names_file:
        path = os.fspath(job)
        if not os.path.exists(path):
            raise FileNotFoundError(errno.ENOENT, "no job file", path)
        return load("file", path), os.path.dirname(path)
    try:
        return load("<job text>", job), ""
    except ValueError as err:
        if not one_line or "{" in job:
            raise
        # Read as a file name, as likely as text: say both.
        raise FileNotFoundError(errno.ENOENT, f"no job file, and as Jsonnet text: {err}", job) from None


class Job:
    """A job made and configured in this process (a bad setting raises here).

    job: the name of a job file (JSON, or Jsonnet for any other extension),
    Jsonnet text or a dict. A string is a file name when it names a file or is
    one line ending in .jsonnet, .json or .libsonnet (missing: FileNotFoundError),
    and job text otherwise; one line without "{" that is neither a file nor
    valid text raises FileNotFoundError saying both; a path-like is a file
    name. Settings of a dict must be finite numbers (ValueError naming the
    key). ext_vars: Jsonnet
    external variables; library_dirs: folders searched by Jsonnet imports before
    the project's library. The job's sink is replaced by an in-memory one with
    its "anode" and "nticks", so nothing is written. depos: events of depos (as
    simulate takes them) for a job whose source is a "MemoryDepoSource"; they
    are read in place, not written anywhere.
    """

    def __init__(self, job, ext_vars=None, library_dirs=(), depos=None):
        ext = [(str(k), str(v)) for k, v in (ext_vars or {}).items()]
        job_json, input_dir = _job_json(job, ext, [os.fspath(d) for d in library_dirs])
        # Kept with the job: the simulation reads them in place.
        self._depos = None if depos is None else tuple(
            np.ascontiguousarray(_depo_array(d), dtype=np.float64) for d in _depo_events(depos))
        self._job = _tarvel._Job(job_json, input_dir, self._depos)

    def run(self, events=None, skip=0):
        """Run the job as the app's -n events --skip skip would; returns one dict
        per frame: "frame" (float32, channels x ticks), "channels" (int32),
        "ident", "time" (of tick 0, ns) and "tick" (ns). Ctrl-C stops the run
        after the event being simulated and raises KeyboardInterrupt; the job
        can be run again."""
        if events is not None and events < 0:
            raise ValueError(f"events must not be negative, got {events}")
        if skip < 0:
            raise ValueError(f"skip must not be negative, got {skip}")
        return self._job.run(-1 if events is None else int(events), int(skip))


def _depo_events(depos):
    """The events of depos given as one event or a list of them."""
    return depos if isinstance(depos, (list, tuple)) else [depos]


def _depo_array(depos):
    """One event's depos as an n x 7 float array, checked."""
    if isinstance(depos, dict):
        unknown = sorted(set(depos) - set(DEPO_COLUMNS))
        missing = [c for c in DEPO_COLUMNS if c not in depos]
        if unknown or missing:
            raise ValueError(f"depo columns must be {', '.join(DEPO_COLUMNS)}; "
                             f"missing: {missing}, unknown: {unknown}")
        columns = [np.asarray(depos[c]) for c in DEPO_COLUMNS]
        lengths = {c.shape for c in columns}
        if len(lengths) != 1 or columns[0].ndim != 1:
            raise ValueError(f"depo columns must be 1-D and of one length, got shapes "
                             f"{[c.shape for c in columns]}")
        depos = np.column_stack(columns)
    depos = np.asarray(depos)
    if depos.dtype not in (np.float32, np.float64):
        raise ValueError(f"depos must be float32 or float64, got {depos.dtype}")
    if depos.ndim != 2 or depos.shape[1] != len(DEPO_COLUMNS):
        raise ValueError(f"depos must be n x 7 (columns {', '.join(DEPO_COLUMNS)}), "
                         f"got shape {depos.shape}")
    return depos


# The detectors of the job library: its fields that have faces or anodes.
_DETECTOR_NAMES = """local det = import 'detectors.libsonnet';
{ names: [name for name in std.objectFields(det)
          if std.isObject(det[name]) && (std.objectHas(det[name], 'faces') || std.objectHas(det[name], 'anodes'))] }
"""


def _detector_names():
    return json.loads(_tarvel._load_job("<detector names>", _DETECTOR_NAMES, [], []))["names"]


def _with_memory_source(job):
    """A job of simulation_job with its depo file source replaced by a
    MemoryDepoSource of the same name, fed from the depos handed to Job."""
    file_source = job["pipeline"][0]
    for component in job["components"]:
        if f"{component['type']}:{component['name']}" == file_source:
            component["type"] = "MemoryDepoSource"
            del component["data"]
            job["pipeline"][0] = f"MemoryDepoSource:{component['name']}"
    return job


def simulate(depos, detector="small", seed=0, fluctuate=False, drifter=None, **settings):
    """Simulate depos in a detector; returns one dict per event as Job.run does.

    depos: an n x 7 array (DEPO_COLUMNS, float32 or float64; the charge where
    it is made, drifted to the wires first), a dict of those columns, or a list
    of either for several events. detector: the name of a detector of the job
    library's detectors.libsonnet ("small", "two_faces", "single_face_3mm",
    "two_assemblies_3mm", "six_assemblies_wrapped"; another name raises
    ValueError listing them) or a dict of the same form.
    fluctuate: fluctuate the charge, drawn per event from seed. drifter: keys
    of the drifter to set (e.g. lifetime); other keywords set keys of the
    simulation (readout_time, tick, ...); settings must be finite numbers.
    The depos are handed over in memory, as Job's depos.
    """
    _refuse_non_finite(settings, "")
    _refuse_non_finite(drifter or {}, "drifter")
    if isinstance(detector, str):
        known = _detector_names()
        if detector not in known:
            raise ValueError(f"unknown detector {detector!r}: detectors.libsonnet has {', '.join(known)}")
        detector_text = f"det[{json.dumps(detector)}]"
    else:
        _refuse_non_finite(detector, "detector")
        detector_text = json.dumps(detector)
    text = (f"local det = import 'detectors.libsonnet';\n"
            f"det.simulation_job({detector_text}, '', "
            f"settings={json.dumps(settings)}, drifter={json.dumps(drifter or {})}, "
            f"seed={int(seed)}, fluctuate={json.dumps(bool(fluctuate))})")
    job = json.loads(_tarvel._load_job("<simulate>", text, [], []))
    return Job(_with_memory_source(job), depos=depos).run()


def components():
    """Every component type the project's plugins provide, with its default
    configuration (None for those that take none). Listing makes only the
    configurable ones, so it starts nothing (no Kokkos runtime) and prints nothing."""
    return json.loads(_tarvel._component_defaults())


def set_diagnostics(on):
    """Switch the components' diagnostic text on standard output on or off
    (off by default here; frames do not depend on it)."""
    _tarvel._set_diagnostics(bool(on))


set_diagnostics(False)
# Stops the Kokkos runtime and the simulation thread before the interpreter goes.
atexit.register(_tarvel._shutdown)
