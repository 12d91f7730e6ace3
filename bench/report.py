#!/usr/bin/env python3
"""Where a frame's time goes, against references measured in the same run.

  report.py run --build BUILD [--small] [--threads N] [--no-jobs] [--sampling]
                [--workloads W,...] [--out DIR]
      run bench_frame once per workload at one thread and at N threads (all
      cores by default), time the whole jobs (the one-face job and the demo)
      at both, then report;
  report.py report DIR
      print the tables of the JSON already in DIR and (re)write DIR/summary.json;
  report.py compare OLD.json NEW.json
      print two summaries' figures side by side.

bench/README.md describes the tables and the keys of summary.json.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

WORKLOADS = ["two_faces", "one_face_cosmics", "six_assemblies"]
# The whole jobs timed as `tarvel` processes; a sized job gets -V size=full|small.
JOBS = [
    {"name": "one_face", "config": "bench/one_face_job.jsonnet", "sized": True},
    {"name": "demo", "config": "examples/demo.jsonnet", "sized": False},
]
# The frames' peak RSS each workload may take, GiB (4 unless named).
PEAK_RSS_GOAL_GIB = {"six_assemblies": 8}
# Phase rows of the tables, in frame order: (key, label).
PHASES = [
    ("deviates", "deviates"),
    ("staging", "staging"),
    ("kernel", "kernel"),
    ("accumulation", "accumulation"),
    ("convolution", "convolution"),
    ("traces", "traces"),
    ("diffusion", "diffusion"),
    ("other", "other"),
    ("diagnostics", "diagnostics"),
    ("frame", "frame"),
]
# The profile's phases that add up to the frame (the rest is "other").
PROFILED = ["diffusion", "staging", "deviates", "kernel", "accumulation", "convolution", "traces"]
# The floor's figures of a workload (bench_frame's fft_reference row): each way
# of running the transforms at the frame's window shapes and at 2-3-5-smooth
# lengths, the product-sums, the fastest transforms and the convolution floor.
FFT_REFERENCES = [
    "fft_threaded", "fft_side_by_side", "fft_face_together", "product_sum",
    "smooth_fft_threaded", "smooth_fft_side_by_side", "smooth_fft_face_together", "smooth_product_sum",
    "fft_floor", "convolution_floor", "plan_seconds", "plan_timelimit",
]
# Per plane window: its face, shapes and the times of each way.
WINDOW_SIZES = ["face", "nrows", "ncols", "ngroups", "smooth_nrows", "smooth_ncols"]
WINDOW_KEYS = WINDOW_SIZES + ["threaded", "side_by_side", "product_sum",
                              "smooth_threaded", "smooth_side_by_side", "smooth_product_sum"]
GIB = 1 << 30
SUMMARY_FORMAT = 2


# ------------------------------------------------------------------ running

def run_process(cmd, env, log_path, cwd=None):
    """Run cmd to completion, its output into log_path; return (exit code, wall
    seconds, rusage of the child). A failure shows the end of the log. An
    executable that cannot be started (being relinked, say) is tried again a
    few times; if it still cannot, the exit code is 127 and the rusage None."""
    for attempt in range(4):
        try:
            with open(log_path, "w") as out:
                start = time.monotonic()
                proc = subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.STDOUT, cwd=cwd)
                _, status, usage = os.wait4(proc.pid, 0)
                seconds = time.monotonic() - start
            break
        except OSError as error:
            if attempt == 3:
                print(f"\ncannot run {cmd[0]}: {error}", file=sys.stderr)
                return 127, 0.0, None
            time.sleep(10)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        with open(log_path) as f:
            tail = f.readlines()[-30:]
        print(f"\n--- last lines of {log_path}:", file=sys.stderr)
        sys.stderr.writelines(tail)
    return proc.returncode, seconds, usage


def usage_dict(usage, seconds):
    if usage is None:
        return {"seconds": seconds}
    return {
        "seconds": seconds,
        "user": usage.ru_utime,
        "system": usage.ru_stime,
        "minflt": usage.ru_minflt,
        "peak_rss_bytes": usage.ru_maxrss * 1024,
    }


def thread_env(threads, small):
    env = dict(os.environ)
    env["OMP_NUM_THREADS"] = str(threads)
    env.setdefault("OMP_PROC_BIND", "spread")
    env.setdefault("OMP_PLACES", "threads")
    env["TARVEL_BENCH_SIZE"] = "small" if small else "full"
    return env


def run_all(args):
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(
        build, "bench-results-small" if args.small else "bench-results"))
    os.makedirs(out, exist_ok=True)
    exe = os.path.join(build, "bin", "bench_frame")
    if not os.access(exe, os.X_OK):
        sys.exit(f"no {exe}: build the benchmarks first (make bench builds them)")
    chosen_workloads = args.workloads.split(",") if args.workloads else WORKLOADS
    for workload in chosen_workloads:
        if workload not in WORKLOADS:
            sys.exit(f"no workload {workload!r}: the workloads are {', '.join(WORKLOADS)}")
    all_threads = args.threads or len(os.sched_getaffinity(0)) or 1
    thread_counts = [1] if all_threads == 1 else [1, all_threads]
    failures = []
    processes = {}
    started = time.monotonic()

    for workload in chosen_workloads:
        for threads in thread_counts:
            tag = f"bench_frame-{workload}-{threads}threads"
            json_path = os.path.join(out, tag + ".json")
            if os.path.exists(json_path):
                os.remove(json_path)
            print(f"== {workload}, {threads} thread(s) ...", end="", flush=True)
            cmd = [exe, f"--benchmark_filter=^{workload}/",
                   f"--benchmark_out={json_path}", "--benchmark_out_format=json"]
            code, seconds, usage = run_process(cmd, thread_env(threads, args.small),
                                               os.path.join(out, tag + ".txt"))
            print(f" {seconds:.0f} s" + ("" if code == 0 else f", FAILED (exit {code})"))
            if code != 0:
                failures.append(f"{tag} exited with {code} (output in {out}/{tag}.txt)")
            if code == 0:
                processes[tag] = usage_dict(usage, seconds)

    jobs = {} if args.no_jobs else run_jobs(build, out, thread_counts, args.small, failures)

    if args.sampling:
        exe_sampling = os.path.join(build, "bin", "bench_sampling")
        for threads in thread_counts:
            tag = f"bench_sampling-{threads}threads"
            print(f"== bench_sampling, {threads} thread(s) ...", end="", flush=True)
            cmd = [exe_sampling, f"--benchmark_out={os.path.join(out, tag + '.json')}",
                   "--benchmark_out_format=json"]
            code, seconds, _ = run_process(cmd, thread_env(threads, args.small),
                                           os.path.join(out, tag + ".txt"))
            print(f" {seconds:.0f} s" + ("" if code == 0 else f", FAILED (exit {code})"))
            if code != 0:
                failures.append(f"{tag} exited with {code}")

    run_info = {
        "small": bool(args.small),
        "thread_counts": thread_counts,
        "processes": processes,
        "jobs": jobs,
        "seconds": time.monotonic() - started,
        "failures": failures,
        "git": git_revision(),
        "omp_proc_bind": thread_env(1, args.small)["OMP_PROC_BIND"],
        "omp_places": thread_env(1, args.small)["OMP_PLACES"],
        "omp_wait_policy": thread_env(1, args.small).get("OMP_WAIT_POLICY", "runtime default"),
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
    }
    with open(os.path.join(out, "run.json"), "w") as f:
        json.dump(run_info, f, indent=1)
    ok = report(out)
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 0 if ok and not failures else 1


def run_jobs(build, out, thread_counts, small, failures):
    """Each whole job run as a `tarvel` process, `runs` times at each thread
    count: the usage of every run and the events the job wrote."""
    tarvel = os.path.join(build, "bin", "tarvel")
    runs = 1 if small else 3
    jobs = {}
    for job in JOBS:
        name = job["name"]
        jobs[name] = {"config": job["config"], "by_threads": {}}
        for threads in thread_counts:
            tag = f"{name}-{threads}threads"
            folder = os.path.join(out, tag)
            done = []
            for run in range(runs):
                shutil.rmtree(folder, ignore_errors=True)
                print(f"== {name} job, {threads} thread(s), run {run + 1} of {runs} ...", end="", flush=True)
                cmd = [tarvel, "-c", job["config"], "-o", folder, "-t", str(threads), "--diagnostics", "none"]
                if job["sized"]:
                    cmd += ["-V", "size=" + ("small" if small else "full")]
                # As a job runs: -t sets the threads, the caller's environment
                # is left as it is (no binding forced).
                code, seconds, usage = run_process(cmd, dict(os.environ), os.path.join(out, tag + ".txt"),
                                                   cwd=REPO)
                print(f" {seconds:.1f} s" + ("" if code == 0 else f", FAILED (exit {code})"))
                if code != 0:
                    failures.append(f"the {name} job at {threads} thread(s) exited with {code}"
                                    f" (output in {out}/{tag}.txt)")
                    break
                done.append(usage_dict(usage, seconds))
            if done:
                jobs[name]["by_threads"][str(threads)] = {"runs": done, "events": events_written(folder)}
    return jobs


def events_written(folder):
    """The frames (one per event) in a job's frames.npz."""
    try:
        with zipfile.ZipFile(os.path.join(folder, "frames.npz")) as z:
            return sum(1 for n in z.namelist() if n.startswith("frame_") and n.endswith(".npy"))
    except (OSError, zipfile.BadZipFile):
        return None


def git_revision():
    def git(*cmd):
        return subprocess.run(["git", "-C", REPO, *cmd], capture_output=True, text=True,
                              check=True).stdout.strip()
    try:
        revision = git("rev-parse", "--short", "HEAD")
        dirty = bool(git("status", "--porcelain", "--untracked-files=no"))
    except (OSError, subprocess.CalledProcessError):
        return {"revision": "unknown", "dirty": None}
    return {"revision": revision, "dirty": dirty}


# ------------------------------------------------------------------ reading

def load_rows(path):
    """The benchmark rows of one JSON file by their second name part, and its context."""
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data.get("benchmarks", []):
        parts = b["name"].split("/")
        if len(parts) >= 2 and not b.get("error_occurred"):
            rows[parts[1]] = b
    return rows, data.get("context", {})


def seconds_of(row):
    scale = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}[row.get("time_unit", "s")]
    return row["real_time"] * scale


def figures(rows):
    """One workload at one thread count: phases, references, usage and ratios."""
    off = rows["frames"]
    fft, write = rows.get("fft_reference"), rows.get("write_pass")
    frame = off["frame"]
    phases = {key: off[key] for key in PROFILED}
    phases["other"] = frame - sum(phases.values())
    phases["frame"] = frame
    phases["frame_diagnostics_on"] = off["on_frame"]
    phases["diagnostics"] = off["on_frame"] - frame
    phases["diagnostics_min"] = off["on_frame_min"] - off["frame_min"]
    for key in ("frame_min", "first_frame", "first_deviates", "first_convolution"):
        phases[key] = off[key]
    phases_on = {key: off["on_" + key] for key in PROFILED + ["frame", "frame_min"]}

    refs = {}
    if fft:
        refs.update({k: fft[k] for k in FFT_REFERENCES})
        refs["fftw_flags"] = fft.get("label", "")
    if write:
        refs.update({k: write[k] for k in ("write_bytes", "write_seconds", "write_bytes_per_second")})
    if fft and write:
        refs["floor"] = refs["convolution_floor"] + refs["write_seconds"]

    per_event = rows.get("per_event_frames")
    if per_event:
        for key in ("frame", "deviates", "kernel"):
            phases["per_event_" + key] = per_event[key]

    page = off["page_bytes"]
    usage = {
        "user_per_frame": off["user_per_frame"],
        "system_per_frame": off["system_per_frame"],
        "system_to_user": off["system_per_frame"] / off["user_per_frame"] if off["user_per_frame"] else None,
        "minflt_per_frame": off["minflt_per_frame"],
        "majflt_per_frame": off["majflt_per_frame"],
        "grid_bytes": off["grid_bytes"],
        "grid_pages": off["grid_bytes"] / page,
        "working_set_bytes": off["working_set_bytes"],
        "working_set_pages": off["working_set_bytes"] / page,
        "page_bytes": page,
        "peak_rss_bytes": off["peak_rss_bytes"],
        "user_per_frame_diagnostics_on": off["on_user_per_frame"],
        "system_per_frame_diagnostics_on": off["on_system_per_frame"],
        "minflt_per_frame_diagnostics_on": off["on_minflt_per_frame"],
    }
    usage["minflt_to_working_set"] = usage["minflt_per_frame"] / usage["working_set_pages"]

    ratios = {}
    if "floor" in refs:
        ratios["frame_to_floor"] = frame / refs["floor"]
    if "convolution_floor" in refs:
        ratios["convolution_to_floor"] = phases["convolution"] / refs["convolution_floor"]
    if "write_seconds" in refs:
        ratios["accumulation_to_write"] = phases["accumulation"] / refs["write_seconds"]

    windows = []
    if fft:
        for i in range(int(fft["windows"])):
            p = f"window{i}_"
            windows.append({k: (int(fft[p + k]) if k in WINDOW_SIZES else fft[p + k]) for k in WINDOW_KEYS})
    geometry = {
        "faces": int(off["faces"]),
        "anodes": int(off.get("anodes", 1)),
        "pitches_mm": [off.get(f"pitch_mm_{p}", 4.7) for p in "uvw"],
        "nwires": [int(off["nwires_u"]), int(off["nwires_v"]), int(off["nwires_w"])],
        "nticks": int(off["nticks"]),
        "depos": int(off["depos"]),
        "tracks": int(off["tracks"]),
        "planes": int(off["planes"]),
        "ntraces": int(off["ntraces"]),
    }
    threads = int(off["threads"])
    return {
        "threads": threads,
        "frames": int(off["iterations"]),
        # Events a core simulates in an hour at this thread count.
        "events_per_core_hour": 3600 / (frame * threads),
        "setup_seconds": off["setup"],
        "phases": phases,
        "phases_diagnostics_on": phases_on,
        "references": refs,
        "ratios": ratios,
        "usage": usage,
        "windows": windows,
    }, geometry


def target(name, measured, goal, met, detail=""):
    return {"name": name, "measured": measured, "goal": goal, "met": bool(met), "detail": detail}


def speedup_target(what, one_seconds, all_seconds, cores):
    """At all cores at least 0.55 x cores faster than at one thread."""
    s = one_seconds / all_seconds
    return target(f"{what} speed-up at {cores} threads", s, f">= 0.55 x {cores} = {0.55 * cores:.2f}",
                  s >= 0.55 * cores, f"{s / cores:.2f} x cores")


def system_target(label, system, user):
    """System time under a tenth of user time."""
    r = system / user if user else None
    return target(f"system / user time, {label}", r, "< 0.10", r is not None and r < 0.10,
                  f"{system:.3f} s / {user:.3f} s")


def workload_targets(workload, one, alls, cores):
    """The goals of one workload from its one-thread and all-core figures."""
    out = []
    for label, fig, goal in (("1 thread", one, 1.5), (f"{cores} threads", alls, 2)):
        if fig and "frame_to_floor" in fig["ratios"]:
            r = fig["ratios"]["frame_to_floor"]
            out.append(target(f"frame within {goal:g}x of its floor, {label}", r, f"<= {goal:g}", r <= goal,
                              f"{fig['phases']['frame']:.3f} s vs {fig['references']['floor']:.3f} s"))
    if one and alls and cores > 1:
        out.append(speedup_target("frame", one["phases"]["frame"], alls["phases"]["frame"], cores))
    for label, fig in (("1 thread", one), (f"{cores} threads", alls)):
        if fig and "convolution_to_floor" in fig["ratios"]:
            r = fig["ratios"]["convolution_to_floor"]
            out.append(target(f"convolution within 1.5x of its floor, {label}", r, "<= 1.5", r <= 1.5,
                              f"{fig['phases']['convolution']:.3f} s vs "
                              f"{fig['references']['convolution_floor']:.3f} s"))
    if one and alls and cores > 1:
        s = one["phases"]["accumulation"] / alls["phases"]["accumulation"]
        out.append(target(f"accumulation speed-up at {cores} threads", s, f">= 0.5 x {cores} = {0.5 * cores:.2f}",
                          s >= 0.5 * cores, f"{s / cores:.2f} x cores"))
    if alls:
        u = alls["usage"]
        out.append(system_target(f"{cores} threads, per frame", u["system_per_frame"], u["user_per_frame"]))
    for label, fig in (("1 thread", one), (f"{cores} threads", alls)):
        if fig:
            u = fig["usage"]
            out.append(target(f"minor faults per frame / working-set pages, {label}",
                              u["minflt_to_working_set"], "of that order (<= 2)",
                              u["minflt_to_working_set"] <= 2,
                              f"{u['minflt_per_frame']:.0f} / {u['working_set_pages']:.0f}"))
    for label, fig in (("1 thread", one), (f"{cores} threads", alls)):
        if fig and "per_event_frame" in fig["phases"]:
            ph = fig["phases"]
            # Within the noise of repeated frames on a shared machine; the
            # kernel is where the two sources of deviates differ.
            for what in ("frame", "kernel"):
                r = ph["per_event_" + what] / ph[what]
                out.append(target(f"per-event {what} / fixed-deviates {what}, {label}", r, "<= 1 (1.05 noise)",
                                  r <= 1.05, f"{ph['per_event_' + what]:.3f} s vs {ph[what]:.3f} s"))
    peak = max(f["usage"]["peak_rss_bytes"] for f in (one, alls) if f)
    goal = PEAK_RSS_GOAL_GIB.get(workload, 4)
    out.append(target("peak RSS of the frames", peak / GIB, f"<= {goal} GiB", peak <= goal * GIB,
                      f"{peak / GIB:.2f} GiB"))
    return out


def summarise(folder):
    run_path = os.path.join(folder, "run.json")
    run = {}
    if os.path.exists(run_path):
        with open(run_path) as f:
            run = json.load(f)
    threads = run.get("thread_counts")
    if not threads:
        found = set()
        for name in os.listdir(folder):
            if name.startswith("bench_frame-") and name.endswith("threads.json"):
                found.add(int(name.rsplit("-", 1)[1][: -len("threads.json")]))
        threads = sorted(found)
    cores = max(threads) if threads else 1
    summary = {
        "format": SUMMARY_FORMAT,
        "size": "small" if run.get("small") else "full",
        "date": run.get("date"),
        "git": run.get("git", git_revision()),
        "machine": {"cores": len(os.sched_getaffinity(0)), "processor": processor_name(), "system": platform.platform()},
        "threads": {"one": 1, "all": cores},
        "omp": {"proc_bind": run.get("omp_proc_bind"), "places": run.get("omp_places"),
                "wait_policy": run.get("omp_wait_policy")},
        "run_seconds": run.get("seconds"),
        "workloads": {},
    }
    context_done = False
    for workload in WORKLOADS:
        entry = {"by_threads": {}}
        for t in threads:
            path = os.path.join(folder, f"bench_frame-{workload}-{t}threads.json")
            if not os.path.exists(path):
                continue
            rows, context = load_rows(path)
            if "frames" not in rows:
                continue
            fig, geometry = figures(rows)
            proc = run.get("processes", {}).get(f"bench_frame-{workload}-{t}threads")
            if proc:
                fig["usage"]["process_peak_rss_bytes"] = proc["peak_rss_bytes"]
                fig["process_seconds"] = proc["seconds"]
            entry["by_threads"]["one" if t == 1 else "all"] = fig
            entry["geometry"] = geometry
            if not context_done:
                summary["kokkos"] = {k[len("kokkos_"):]: v for k, v in context.items()
                                     if k.startswith("kokkos_")}
                summary["kokkos"]["concurrency_by_threads"] = {}
                context_done = True
            summary["kokkos"]["concurrency_by_threads"][str(t)] = context.get("kokkos_concurrency")
            refs = fig["references"]
            summary["fftw"] = {"flags": refs.get("fftw_flags"), "timelimit_seconds": refs.get("plan_timelimit")}
        if not entry["by_threads"]:
            continue
        one = entry["by_threads"].get("one")
        alls = entry["by_threads"].get("all")
        if one and alls:
            entry["speedups"] = {k: (one["phases"][k] / alls["phases"][k] if alls["phases"][k] else None)
                                 for k, _ in PHASES if k in one["phases"] and k in alls["phases"]
                                 and k not in ("diagnostics", "other")}
        entry["targets"] = workload_targets(workload, one, alls if cores > 1 else None, cores)
        summary["workloads"][workload] = entry

    summary["floor_beaten"] = floors_beaten(summary["workloads"])
    summary["jobs"] = {name: job_figures(name, job, cores) for name, job in run.get("jobs", {}).items()
                       if job["by_threads"]}
    summary["failures"] = run.get("failures", [])
    return summary


def floors_beaten(workloads):
    """Every run where a frame, or its convolution, took less than its floor:
    the floor is then no lower bound, and the figures judged against it are
    wrong."""
    out = []
    for workload, entry in workloads.items():
        for which, fig in entry["by_threads"].items():
            refs, ph = fig["references"], fig["phases"]
            for what, seconds, floor in (("fastest frame", ph["frame_min"], refs.get("floor")),
                                         ("convolution", ph["convolution"], refs.get("convolution_floor"))):
                if floor is not None and seconds < floor:
                    out.append(f"{workload} at {fig['threads']} thread(s): the {what} took {seconds:.4f} s, "
                               f"less than its floor of {floor:.4f} s")
    return out


def job_figures(name, job, cores):
    """A whole job's figures at each thread count (the fastest run's wall time,
    its median, the usage of the runs) and its targets."""
    entry = {"config": job["config"], "by_threads": {}, "targets": []}
    for threads, measured in job["by_threads"].items():
        runs = measured["runs"]
        fastest = min(runs, key=lambda r: r["seconds"])
        user = sum(r.get("user", 0) for r in runs)
        system = sum(r.get("system", 0) for r in runs)
        events = measured["events"]
        t = int(threads)
        entry["by_threads"]["one" if t == 1 else "all"] = {
            "threads": t,
            "runs": len(runs),
            "events": events,
            "seconds": fastest["seconds"],
            "seconds_median": statistics.median(r["seconds"] for r in runs),
            "seconds_max": max(r["seconds"] for r in runs),
            "user": user / len(runs),
            "system": system / len(runs),
            "system_to_user": system / user if user else None,
            "peak_rss_bytes": max(r.get("peak_rss_bytes", 0) for r in runs),
            # Events a core works through in an hour at this thread count.
            "events_per_core_hour": 3600 * events / (fastest["seconds"] * t) if events else None,
        }
    one, alls = entry["by_threads"].get("one"), entry["by_threads"].get("all")
    if one and alls and cores > 1:
        entry["speedup"] = one["seconds"] / alls["seconds"]
        entry["targets"].append(speedup_target(f"{name} job", one["seconds"], alls["seconds"], cores))
    if alls:
        entry["targets"].append(system_target(f"{name} job, {cores} threads", alls["system"], alls["user"]))
    return entry


def processor_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


# ------------------------------------------------------------------ printing

def fmt(x, digits=3):
    if x is None:
        return "-"
    return f"{x:.{digits}f}"


def describe(workload, geometry):
    g = geometry
    w = "/".join(str(n) for n in g["nwires"])
    pitches = g.get("pitches_mm", [4.7] * 3)
    at = f"{pitches[0]:g} mm" if len(set(pitches)) == 1 else "/".join(f"{p:.4g}" for p in pitches) + " mm"
    faces = f"{g['faces']} face" + ("s" if g["faces"] > 1 else "")
    anodes = g.get("anodes", 1)
    if anodes > 1:
        faces += f" of {anodes} anodes simulated one after another, {w} channels each at {at}"
    else:
        faces += f", {w} wires at {at}"
    return (f"{workload}: {faces}, {g['nticks']} ticks of 0.5 us, "
            f"{g['depos']} fluctuated depos on {g['tracks']} tracks ({g['ntraces']} traces)")


def print_workload(workload, entry, cores):
    one = entry["by_threads"].get("one")
    alls = entry["by_threads"].get("all")
    figs = [f for f in (one, alls) if f]
    labels = ["1 thr"] + ([f"{cores} thr"] if alls and cores > 1 else [])
    print()
    print(describe(workload, entry["geometry"]))
    print(f"  seconds per frame, mean of {figs[0]['frames']} frames after one warm-up frame; "
          "references measured in the same processes")
    head = f"  {'phase':<14}" + "".join(f"{l:>10}" for l in labels)
    if len(figs) == 2:
        head += f"{'speed-up':>10}"
    head += f"   {'reference':<24}" + "".join(f"{l:>10}" for l in labels) + "   ratio " + " / ".join(labels)
    print(head)
    print("  " + "-" * (len(head) - 2))
    refs = {
        "accumulation": ("write pass (grid bytes)", "write_seconds", "accumulation_to_write"),
        "convolution": ("convolution floor", "convolution_floor", "convolution_to_floor"),
        "frame": ("floor: conv. + write", "floor", "frame_to_floor"),
    }
    notes = {
        "other": "(frame - profiled phases)",
    }
    for key, label in PHASES:
        if not all(key in f["phases"] for f in figs):
            continue
        vals = [f["phases"][key] for f in figs]
        line = f"  {label:<14}" + "".join(f"{fmt(v):>10}" for v in vals)
        if len(figs) == 2:
            # A speed-up of phases that take no time says nothing.
            speedup = entry.get("speedups", {}).get(key) if max(vals) >= 1e-3 else None
            line += f"{(fmt(speedup, 2) + 'x') if speedup else '-':>10}"
        if key in refs:
            name, rkey, ratio = refs[key]
            rvals = [f["references"].get(rkey) for f in figs]
            rats = [f["ratios"].get(ratio) for f in figs]
            line += f"   {name:<24}" + "".join(f"{fmt(v):>10}" for v in rvals)
            line += "   " + " / ".join(fmt(r, 2) for r in rats)
        elif key == "diagnostics":
            line += ("   (frame, text on - off; of the fastest frames: "
                     + " / ".join(fmt(f["phases"]["diagnostics_min"]) for f in figs) + ")")
        elif notes.get(key):
            line += f"   {notes[key]}"
        print(line)
    print(f"  {'first frame':<14}" + "".join(f"{fmt(f['phases']['first_frame']):>10}" for f in figs)
          + "   (warm-up: FFT plans, response spectra, deviates "
          + " / ".join(fmt(f["phases"]["first_deviates"]) for f in figs) + " s)")
    print("  accumulation: the sampled charge laid onto the groups' grids (it replaces sorting"
          " into charge lists on the frame path)")
    if all("per_event_frame" in f["phases"] for f in figs):
        print()
        print(f"  {'fluctuation deviates':<40}" + "".join(f"{l:>10}" for l in labels))
        fluct = [
            ("fixed: frame, s", "frame"),
            ("fixed: kernel, s", "kernel"),
            ("fixed: buffer fill (first frame), s", "first_deviates"),
            ("per-event: frame, s", "per_event_frame"),
            ("per-event: kernel, s", "per_event_kernel"),
            ("per-event: deviates phase, s", "per_event_deviates"),
        ]
        for name, key in fluct:
            print(f"  {name:<40}" + "".join(f"{fmt(f['phases'][key], 4):>10}" for f in figs))

    print()
    print(f"  {'references':<40}" + "".join(f"{l:>10}" for l in labels))
    rows = [
        ("bare FFTW, threaded, one after another", lambda f: fmt(f["references"].get("fft_threaded"))),
        ("bare FFTW, a plane's groups side by side", lambda f: fmt(f["references"].get("fft_side_by_side"))),
        ("bare FFTW, a face's groups side by side", lambda f: fmt(f["references"].get("fft_face_together"))),
        ("product-sum of the spectra, bare loop", lambda f: fmt(f["references"].get("product_sum"), 4)),
        ("  the same at 2-3-5-smooth lengths:", lambda f: ""),
        ("  threaded, one after another", lambda f: fmt(f["references"].get("smooth_fft_threaded"))),
        ("  a plane's groups side by side", lambda f: fmt(f["references"].get("smooth_fft_side_by_side"))),
        ("  a face's groups side by side", lambda f: fmt(f["references"].get("smooth_fft_face_together"))),
        ("  product-sum", lambda f: fmt(f["references"].get("smooth_product_sum"), 4)),
        ("bare FFTW, fastest way and length", lambda f: fmt(f["references"].get("fft_floor"))),
        ("convolution floor (with the product-sums)", lambda f: fmt(f["references"].get("convolution_floor"))),
        ("write pass, seconds", lambda f: fmt(f["references"].get("write_seconds"), 4)),
        ("write pass, GB/s", lambda f: fmt(f["references"].get("write_bytes_per_second", 0) / 1e9, 1)),
        ("FFTW planning, seconds", lambda f: fmt(f["references"].get("plan_seconds"), 1)),
        ("user time per frame, s", lambda f: fmt(f["usage"]["user_per_frame"])),
        ("system time per frame, s", lambda f: fmt(f["usage"]["system_per_frame"])),
        ("minor faults per frame", lambda f: f"{f['usage']['minflt_per_frame']:.0f}"),
        ("working set per frame, pages (est.)", lambda f: f"{f['usage']['working_set_pages']:.0f}"),
        ("  of which the grids", lambda f: f"{f['usage']['grid_pages']:.0f}"),
        ("events per core-hour", lambda f: f"{f['events_per_core_hour']:.0f}"),
        ("peak RSS of the frames, GiB", lambda f: fmt(f["usage"]["peak_rss_bytes"] / GIB, 2)),
        ("peak RSS with the references, GiB",
         lambda f: fmt(f["usage"].get("process_peak_rss_bytes", 0) / GIB, 2)),
    ]
    for name, get in rows:
        print(f"  {name:<40}" + "".join(f"{get(f):>10}" for f in figs))
    g = figs[0]["usage"]["grid_bytes"]
    print(f"  grids written per frame: {g / 1e9:.3f} GB over {len(figs[0]['windows'])} plane windows: "
          + ", ".join(f"{w['nrows']}x{w['ncols']}x{w['ngroups']}" for w in figs[0]["windows"])
          + " (wires x ticks x impact groups); at 2-3-5-smooth lengths "
          + ", ".join(f"{w['smooth_nrows']}x{w['smooth_ncols']}" for w in figs[0]["windows"]))
    print_targets(entry["targets"])


def print_targets(targets):
    print()
    print(f"  {'target':<56}{'measured':>10}  {'goal':<24}{'met':<5}detail")
    for t in targets:
        print(f"  {t['name']:<56}{fmt(t['measured'], 2):>10}  {t['goal']:<24}"
              f"{'yes' if t['met'] else 'no':<5}{t['detail']}")


def print_jobs(jobs, cores):
    """The whole jobs: wall time (fastest, median and slowest run), usage and
    events per core-hour at each thread count, then their targets."""
    print()
    print("whole jobs (tarvel -c JOB -t N --diagnostics none, the caller's environment)")
    print(f"  {'job':<10}{'threads':>8}{'runs':>6}{'events':>8}{'wall s, min/med/max':>22}{'user s':>9}"
          f"{'system s':>10}{'sys/user':>10}{'speed-up':>10}{'events/core-h':>15}{'peak RSS GiB':>14}")
    for name, job in jobs.items():
        for which in ("one", "all"):
            f = job["by_threads"].get(which)
            if not f:
                continue
            wall = f"{f['seconds']:.2f}/{f['seconds_median']:.2f}/{f['seconds_max']:.2f}"
            speedup = f"{job['speedup']:.2f}x" if which == "all" and "speedup" in job else "-"
            per_hour = f"{f['events_per_core_hour']:.0f}" if f["events_per_core_hour"] else "-"
            print(f"  {name:<10}{f['threads']:>8}{f['runs']:>6}{f['events'] or '-':>8}{wall:>22}"
                  f"{f['user']:>9.2f}{f['system']:>10.3f}{fmt(f['system_to_user'], 3):>10}{speedup:>10}"
                  f"{per_hour:>15}{f['peak_rss_bytes'] / GIB:>14.2f}")
    print_targets([t for job in jobs.values() for t in job["targets"]])


def print_summary(summary):
    cores = summary["threads"]["all"]
    git = summary["git"]
    print()
    print(f"Frame benchmarks ({summary['size']} size), git {git['revision']}"
          + (" with uncommitted changes" if git.get("dirty") else ""))
    for workload, entry in summary["workloads"].items():
        print_workload(workload, entry, cores)
    if summary.get("jobs"):
        print_jobs(summary["jobs"], cores)
    for beaten in summary.get("floor_beaten", []):
        print()
        print("FLOOR BEATEN:", beaten)
    k = summary.get("kokkos", {})
    print()
    print(f"Kokkos {k.get('version', '?')}, {k.get('execution_space', '?')}, concurrency "
          + " / ".join(f"{v} at OMP_NUM_THREADS={t}" for t, v in k.get("concurrency_by_threads", {}).items())
          + f"; OMP_PROC_BIND={summary['omp']['proc_bind']}, OMP_PLACES={summary['omp']['places']}")
    f = summary.get("fftw", {})
    limit = f.get("timelimit_seconds")
    print(f"FFTW reference plans: {f.get('flags')}"
          + (f", at most {limit:g} s of planning per plan" if limit is not None and limit >= 0 else "")
          + f"; machine: {summary['machine']['processor']}, {summary['machine']['cores']} cores")
    if summary.get("run_seconds"):
        print(f"whole run: {summary['run_seconds']:.0f} s")


def report(folder):
    summary = summarise(folder)
    if not summary["workloads"]:
        print(f"no bench_frame results in {folder}", file=sys.stderr)
        return False
    print_summary(summary)
    path = os.path.join(folder, "summary.json")
    with open(path, "w") as f:
        json.dump(summary, f, indent=1)
    print(f"figures written to {path}")
    return True


# ------------------------------------------------------------------ comparing

def compare(old_path, new_path):
    with open(old_path) as f:
        old = json.load(f)
    with open(new_path) as f:
        new = json.load(f)
    print(f"old: git {old['git']['revision']} {old.get('date')} ({old['size']}), "
          f"new: git {new['git']['revision']} {new.get('date')} ({new['size']})")
    for workload, entry in new["workloads"].items():
        before = old.get("workloads", {}).get(workload)
        if not before:
            continue
        print()
        print(workload)
        print(f"  {'figure':<34}{'threads':>8}{'old':>10}{'new':>10}{'new/old':>9}")
        for which in ("one", "all"):
            a, b = before["by_threads"].get(which), entry["by_threads"].get(which)
            if not a or not b:
                continue
            t = b["threads"]
            items = [(k, a["phases"].get(k), b["phases"].get(k)) for k, _ in PHASES]
            items += [(k, a["references"].get(k), b["references"].get(k))
                      for k in ("fft_floor", "convolution_floor", "write_seconds", "floor")]
            items += [("peak_rss_GiB", a["usage"]["peak_rss_bytes"] / GIB, b["usage"]["peak_rss_bytes"] / GIB)]
            for name, x, y in items:
                if x is None or y is None:
                    continue
                r = f"{y / x:.2f}" if x else "-"
                print(f"  {name:<34}{t:>8}{x:>10.3f}{y:>10.3f}{r:>9}")
    for name, job in new.get("jobs", {}).items():
        before = old.get("jobs", {}).get(name)
        if not before:
            continue
        print()
        print(f"{name} job, wall seconds of the fastest run")
        for which in ("one", "all"):
            a, b = before["by_threads"].get(which), job["by_threads"].get(which)
            if a and b:
                print(f"  {'wall':<34}{b['threads']:>8}{a['seconds']:>10.3f}{b['seconds']:>10.3f}"
                      f"{b['seconds'] / a['seconds']:>9.2f}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("run", help="run the benchmarks, then report")
    p.add_argument("--build", default="build")
    p.add_argument("--small", action="store_true", help="shrunk workloads (CI)")
    p.add_argument("--threads", type=int, default=0, help="the all-core thread count (default: all cores)")
    p.add_argument("--no-jobs", "--no-demo", dest="no_jobs", action="store_true",
                   help="skip the whole jobs (the one-face job and the demo)")
    p.add_argument("--sampling", action="store_true", help="also run bench_sampling (JSON only)")
    p.add_argument("--workloads", help="bench_frame's workloads to run, comma-separated (default: all)")
    p.add_argument("--out", help="results folder (default BUILD/bench-results[-small])")
    p = sub.add_parser("report", help="tables and summary.json from a results folder")
    p.add_argument("folder")
    p = sub.add_parser("compare", help="two summary.json files side by side")
    p.add_argument("old")
    p.add_argument("new")
    args = parser.parse_args()
    if args.command == "run":
        return run_all(args)
    if args.command == "report":
        return 0 if report(args.folder) else 1
    return compare(args.old, args.new)


if __name__ == "__main__":
    sys.exit(main())
