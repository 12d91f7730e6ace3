// Where the time of a frame goes, and the references it is judged against,
// measured in the same process.
//
// Three workloads, each a detector, a depo set and a "DuvIdorivDepoTransform"
// per anode:
//   two_faces         two faces of three planes (u, v at +-35.7 degrees with
//                     800 wires, w vertical with 960, all at 4.7 mm pitch), a
//                     5 ms readout at 0.5 us (10,000 ticks), 10^5 depos of
//                     -5000 electrons along six tracks;
//   one_face_cosmics  one face of 1150/1150/480 wires at 4.7 mm, a 3 ms readout
//                     at 0.5 us (6000 ticks), 10^5 depos along eight long,
//                     steep cosmic-muon-like tracks, each crossing the whole
//                     drift length from top to bottom at fixed-seed angles;
//   six_assemblies    the job library's six wrapped assemblies (twelve faces,
//                     800 u and 800 v channels wrapped around each frame and
//                     480 collection wires per face), 6000 ticks, 10^6 depos
//                     along four such tracks in each face; one anode and one
//                     simulation per assembly, run one after another as a
//                     job's branches are, their frames merged into one.
// The depos are already at the response plane with 1-2 mm of diffusion (more
// the longer the drift) and are sampled with fluctuation, as a job would.
//
// Rows of a workload W, in the order they run (select one workload per
// process with --benchmark_filter='^W/', so that its peak RSS is its own):
//   W/frames                 whole frames, each iteration one with the
//                            components' diagnostic text switched off
//                            (Tarvel::Diagnostics) and one with it on, in
//                            alternating order, stdout sent to /dev/null; one
//                            untimed warm-up frame first (it plans the FFTs,
//                            fills the response spectra and the normal deviates:
//                            its figures are kept as "first_*"). The row's time
//                            is the frames' with the text off. Counters: the
//                            plugin's FrameProfile phases averaged over the
//                            frames, getrusage deltas per frame (those with the
//                            text on prefixed "on_"), the bytes of the window
//                            grids and a working-set estimate.
//   W/per_event_frames       the same frames with per-event deviates
//                            ("deviates": "per-event"), text off, after one
//                            untimed frame of their own; same counters.
//   W/fft_reference          the floor of the frame's convolution: bare FFTW on
//                            the frame's windows (one forward in-place r2c per
//                            impact group and one c2r inverse per plane, the
//                            faster of in place and into a dense array as the
//                            component's, spectra not recomputed) and the product-sum
//                            of the groups' spectra with response spectra as a
//                            bare loop, planned once per shape outside the
//                            timing, at the process's thread count, three ways:
//                            one threaded transform after another, a plane's
//                            groups side by side (one thread each), and every
//                            group of a face side by side, then its planes'
//                            inverses side by side, as the component does; each
//                            at the frame's window shape and at the smallest even
//                            2-3-5-smooth lengths that hold it. Per face the
//                            fastest way and shape is the floor.
//   W/write_pass             one parallel write over as many bytes as the frame
//                            writes into its grids, into memory touched before.
//
// The per-event rows are made for the single-anode workloads only: six more
// simulations would double six_assemblies' memory for a comparison the others
// already make.
//
// Environment: TARVEL_BENCH_SIZE=small shrinks the workloads for a quick run
// (wires, ticks and lengths to a quarter, 10^4 depos, FFTW_ESTIMATE plans;
// six_assemblies keeps its wires but only its first two assemblies);
// TARVEL_BENCH_FRAMES sets the timed frames of each diagnostics setting
// (default 3, six_assemblies 1); TARVEL_BENCH_FFTW=estimate|measure|patient
// overrides the reference's plan flags and TARVEL_BENCH_FFTW_TIMELIMIT its
// planning time per plan (default 3 s, FFTW's own limit; negative: none).
// Each transform set is timed 3 times (5 when small) and the best kept.
// The Kokkos thread count is fixed at start: bench/run_benchmarks.sh runs this
// once with one thread and once with all, and bench/report.py reads the JSON.
#include "TarvelDuvIdoriv/DepoTransform.h"
#include "TarvelDuvIdoriv/FrameProfile.h"

#include "Tarvel/Apps/FrameFanIn.h"
#include "Tarvel/Apps/JobFile.h"
#include "Tarvel/Diagnostics.h"
#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/IFrame.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"
#include "Tarvel/StreamRedirect.h"
#include "Tarvel/Units.h"

#include <Kokkos_Core.hpp>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fftw3.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Tarvel;

namespace {

constexpr double pitch = 4.7 * units::mm;
constexpr double tick = 0.5 * units::us;
constexpr double drift_speed = 1.6 * units::mm / units::us;
constexpr double induction_angle = 35.7 * M_PI / 180;
constexpr double depo_charge = -5000;
constexpr double nsigma = 3.0;
constexpr double response_plane = 105 * units::mm;

// ---------------------------------------------------------------- settings

std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

struct Size {
    bool small = false;
    double scale = 1;   ///< wires, ticks, lengths and times
    int ndepos = 100000;
    int six_ndepos = 1000000;  ///< six_assemblies' depos
    int six_assemblies = 6;    ///< of them simulated
    int frames = 3;     ///< timed frames per row
    int six_frames = 1; ///< six_assemblies' timed frames per row (each takes long)
    int fft_reps = 3;   ///< runs of each reference transform set, the best kept
    unsigned fftw_flags = FFTW_MEASURE;
    std::string fftw_flags_name = "FFTW_MEASURE";
    double fftw_timelimit = 3;  ///< seconds per reference plan (FFTW's own limit), < 0: none
};

const Size& size()
{
    static const Size s = [] {
        Size s;
        const std::string which = env_or("TARVEL_BENCH_SIZE", "full");
        if (which == "small") {
            s.small = true;
            s.scale = 0.25;
            s.ndepos = 10000;
            s.six_ndepos = 10000;
            s.six_assemblies = 2;
            s.fft_reps = 5;
            s.fftw_flags = FFTW_ESTIMATE;
            s.fftw_flags_name = "FFTW_ESTIMATE";
        }
        else if (which != "full") {
            throw std::invalid_argument("TARVEL_BENCH_SIZE must be full or small, not " + which);
        }
        if (const std::string frames = env_or("TARVEL_BENCH_FRAMES", ""); !frames.empty()) {
            s.frames = s.six_frames = std::max(1, std::atoi(frames.c_str()));
        }
        const std::map<std::string, std::pair<unsigned, const char*>> named_flags = {
            {"estimate", {FFTW_ESTIMATE, "FFTW_ESTIMATE"}},
            {"measure", {FFTW_MEASURE, "FFTW_MEASURE"}},
            {"patient", {FFTW_PATIENT, "FFTW_PATIENT"}},
        };
        if (const std::string flags = env_or("TARVEL_BENCH_FFTW", ""); !flags.empty()) {
            const auto it = named_flags.find(flags);
            if (it == named_flags.end()) {
                throw std::invalid_argument("TARVEL_BENCH_FFTW must be estimate, measure or patient, not " + flags);
            }
            s.fftw_flags = it->second.first;
            s.fftw_flags_name = it->second.second;
        }
        s.fftw_timelimit = std::atof(
            env_or("TARVEL_BENCH_FFTW_TIMELIMIT", std::to_string(s.fftw_timelimit)).c_str());
        return s;
    }();
    return s;
}

// ---------------------------------------------------------------- workloads

/// A straight track in one face's box (x > 0 or x < 0).
struct Track {
    Point start, end;
    double time;  ///< when its ionisation is made
};

struct Workload {
    std::string name;
    std::vector<double> sides;  ///< the bench's own anode: +1 a face reading x > 0; -1 its mirror image
    int nwires[3];  ///< channels of the planes u, v, w of a face (an assembly's, when wrapped)
    int nticks;
    double max_drift, half_height, half_width;  ///< of one face, as the tracks see it
    int ndepos;
    std::vector<Track> tracks;
    int frames = size().frames;  ///< timed frames per row
    double plane = response_plane;  ///< the response plane's distance from x = 0
    /// The AnodePlane configurations, one simulation each; empty: one of `sides`.
    std::vector<Configuration> anodes = {};
    Configuration pir_settings[3] = {};  ///< responses' settings of the planes u, v, w beyond the defaults

    double readout_time() const { return nticks * tick; }
    double pitch_of(int p) const { return pir_settings[p].get("pitch", pitch).asDouble(); }
};

/// A drift coordinate scaled towards the response plane, keeping its side.
double scaled_x(double x, double s, double plane = response_plane)
{
    const double side = x > 0 ? 1.0 : -1.0;
    return side * (plane + (side * x - plane) * s);
}

Workload two_faces()
{
    const double s = size().scale;
    Workload w{"two_faces", {+1, -1}, {}, int(std::lround(10000 * s)), scaled_x(3.6 * units::m, s),
               1.5 * units::m * s, 0, size().ndepos, {}};
    const int nwires[] = {800, 800, 960};
    for (int p = 0; p < 3; ++p) w.nwires[p] = int(std::lround(nwires[p] * s));
    w.half_width = 0.5 * w.nwires[2] * pitch;
    // Kept within |y| <= 900 mm, |z| <= 1400 mm, so every plane's wires cover them;
    // one crosses at constant drift distance, so all its depos arrive together.
    const Track tracks[] = {
        {{300, 900, -1400}, {3500, -900, 1400}, 0.3 * units::ms},
        {{3400, 800, 1300}, {600, -200, -1000}, 1.2 * units::ms},
        {{1500, -900, -500}, {2500, 700, 600}, 2.4 * units::ms},
        {{-400, -850, 1350}, {-3300, 600, -1300}, 0.6 * units::ms},
        {{-3000, 0, -1400}, {-3000, 0, 1400}, 1.8 * units::ms},
        {{-800, 900, 200}, {-2000, -900, 900}, 2.7 * units::ms},
    };
    for (const Track& t : tracks) {
        w.tracks.push_back({{scaled_x(t.start.x(), s), t.start.y() * s, t.start.z() * s},
                            {scaled_x(t.end.x(), s), t.end.y() * s, t.end.z() * s},
                            t.time * s});
    }
    return w;
}

/// n cosmic-muon-like tracks in a face reading x > 0 centred on y = z = 0:
/// top to bottom, one end near the wires and the other near the cathode, at
/// angles of some 25-35 degrees from the vertical; the latest still drifts in
/// before the readout ends.
std::vector<Track> cosmic_tracks(const Workload& w, std::mt19937& gen, int n)
{
    const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (gen() / 4294967296.0); };
    const double drift = w.max_drift - w.plane;
    const double drift_time = drift / drift_speed;
    std::vector<Track> tracks;
    for (int i = 0; i < n; ++i) {
        double x_top = w.plane + drift * uniform(0.02, 0.10);
        double x_bottom = w.plane + drift * uniform(0.90, 0.98);
        if (gen() & 1) std::swap(x_top, x_bottom);
        const Point top(x_top, w.half_height * uniform(0.88, 0.95), w.half_width * uniform(-0.9, 0.9));
        const Point bottom(x_bottom, -w.half_height * uniform(0.88, 0.95),
                           w.half_width * uniform(-0.9, 0.9));
        const double time = uniform(0.02, 0.9) * (w.readout_time() - drift_time);
        tracks.push_back({top, bottom, time});
    }
    return tracks;
}

Workload one_face_cosmics()
{
    const double s = size().scale;
    Workload w{"one_face_cosmics", {+1}, {}, int(std::lround(6000 * s)), scaled_x(3.6 * units::m, s),
               3.0 * units::m * s, 0, size().ndepos, {}};
    const int nwires[] = {1150, 1150, 480};
    for (int p = 0; p < 3; ++p) w.nwires[p] = int(std::lround(nwires[p] * s));
    w.half_width = 0.5 * w.nwires[2] * pitch;
    std::mt19937 gen(20170514);
    w.tracks = cosmic_tracks(w, gen, 8);
    return w;
}

/// The job library's six-assembly layout: its figures and the AnodePlane data
/// of its assemblies.
Configuration six_assembly_library()
{
    return App::evaluate_job_text(R"(
        local det = import 'detectors.libsonnet';
        { layout: det.six_assemblies_wrapped,
          assemblies: [det.wrapped_assembly(k) for k in std.range(0, 5)] })",
                                  "<six assemblies>", {}, {TARVEL_CFG_DIR});
}

Workload six_assemblies()
{
    const double s = size().scale;
    const Configuration lib = six_assembly_library();
    const Configuration& layout = lib["layout"];
    // The depos are made with the bench's tick and drift speed.
    for (const auto& [key, value] : {std::pair{"tick", tick}, std::pair{"drift_speed", drift_speed}}) {
        if (std::abs(layout[key].asDouble() / value - 1) > 1e-9) {
            throw std::runtime_error(std::string("the six-assembly layout's ") + key + " is " +
                                     layout[key].asString() + ", the bench's " + std::to_string(value));
        }
    }
    const double plane = lib["assemblies"][0]["faces"][0]["response_plane"].asDouble();
    Workload w{"six_assemblies", {}, {layout["nchannels"].asInt(), layout["nchannels"].asInt(),
                                      layout["collection_wires"].asInt()},
               int(std::lround(layout["readout_time"].asDouble() / tick * s)),
               scaled_x(layout["drift_length"].asDouble(), s, plane), 0.5 * layout["height"].asDouble() * s,
               0.5 * layout["width"].asDouble() * s, size().six_ndepos, {}, size().six_frames, plane};
    for (int p = 0; p < 3; ++p) {
        Configuration& pir = w.pir_settings[p];
        pir["pitch"] = layout["pitches"][p];
        pir["gap"] = layout["plane_gap"];
        pir["drift_field"] = layout["drift_field"];
        pir["start"] = layout["response_distance"];
    }
    // Four tracks in each face, placed on the face's side and centre.
    std::mt19937 gen(19870223);
    for (int k = 0; k < size().six_assemblies; ++k) {
        const Configuration& assembly = lib["assemblies"][k];
        w.anodes.push_back(assembly);
        const double centre_y = assembly["center"][0].asDouble(), centre_z = assembly["center"][1].asDouble();
        for (double side : {+1.0, -1.0}) {
            for (const Track& t : cosmic_tracks(w, gen, 4)) {
                const auto placed = [&](const Point& p) {
                    return Point(side * p.x(), centre_y + p.y(), centre_z + p.z());
                };
                w.tracks.push_back({placed(t.start), placed(t.end), t.time});
            }
        }
    }
    return w;
}

// ---------------------------------------------------------------- detector

Configuration array_of(std::initializer_list<double> values)
{
    Configuration arr(Json::arrayValue);
    for (double v : values) arr.append(v);
    return arr;
}

Configuration face_config(const Workload& w, double side)
{
    Configuration face;
    face["sensitive"].append(array_of({0, -w.half_height, -w.half_width}));
    face["sensitive"].append(array_of({side * w.max_drift, w.half_height, w.half_width}));
    face["response_plane"] = side * response_plane;
    const double angles[] = {induction_angle, -induction_angle, 0};
    for (int p = 0; p < 3; ++p) {
        Configuration plane;
        plane["angle"] = angles[p];
        plane["pitch"] = pitch;
        plane["nwires"] = w.nwires[p];
        plane["x"] = side * (5 * units::mm + (2 - p) * pitch);
        face["planes"].append(plane);
    }
    return face;
}

template <class I>
std::shared_ptr<I> make_configured(const std::string& tn, const Configuration& cfg)
{
    auto obj = Factory::lookup_tn<I>(tn, true);
    std::dynamic_pointer_cast<IConfigurable>(obj)->configure(cfg);
    return obj;
}

double length(const Track& track)
{
    const Vector step = track.end - track.start;
    return std::sqrt(step.dot(step));
}

/// Depos evenly spaced along all tracks, moved to their face's response
/// plane: time = track time + drift time, diffusion growing as the root of
/// the drift distance.
IDepoSet::pointer track_depos(const Workload& w)
{
    double total_length = 0;
    for (const Track& track : w.tracks) total_length += length(track);
    const double max_drift = w.max_drift - w.plane;
    IDepo::vector depos;
    double length_before = 0;
    for (const Track& track : w.tracks) {
        // Rounding the running total keeps the sum at exactly ndepos.
        const long first = std::lround(w.ndepos * length_before / total_length);
        length_before += length(track);
        const long n = std::lround(w.ndepos * length_before / total_length) - first;
        const double side = track.start.x() > 0 ? 1.0 : -1.0;
        for (long i = 0; i < n; ++i) {
            const Point p = track.start + (track.end - track.start) * ((i + 0.5) / n);
            const double drift = side * p.x() - w.plane;
            const double extent = 1 * units::mm + 1 * units::mm * std::sqrt(drift / max_drift);
            depos.push_back(std::make_shared<SimpleDepo>(
                track.time + drift / drift_speed, Point(side * w.plane, p.y(), p.z()),
                depo_charge, nullptr, extent, extent));
        }
    }
    return std::make_shared<SimpleDepoSet>(0, depos);
}

/// The host components' plugin is built beside the plugin this program links;
/// its folder goes after any on TARVEL_PLUGIN_PATH so that it loads by name.
void add_linked_plugin_folder()
{
    Dl_info info{};
    // A function: a data symbol may have been copied into the executable.
    const auto plugin_function = reinterpret_cast<void*>(&DuvIdoriv::fill_normal_deviates);
    if (!dladdr(plugin_function, &info) || !info.dli_fname) return;
    const std::string folder = std::filesystem::path(info.dli_fname).parent_path().string();
    const char* old = std::getenv("TARVEL_PLUGIN_PATH");
    const std::string path = (old && *old) ? std::string(old) + ":" + folder : folder;
    setenv("TARVEL_PLUGIN_PATH", path.c_str(), 1);
}

void load_plugins()
{
    static const bool loaded = [] {
        add_linked_plugin_folder();
        PluginManager::instance().add("TarvelGen");
        PluginManager::instance().add("TarvelDuvIdoriv");
        return true;
    }();
    (void)loaded;
}

double fenced_now()
{
    Kokkos::fence();
    return omp_get_wtime();
}

struct Usage {
    double user = 0, system = 0;
    long minflt = 0, majflt = 0;
    long maxrss_kib = 0;

    static Usage now()
    {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        return {ru.ru_utime.tv_sec + 1e-6 * ru.ru_utime.tv_usec,
                ru.ru_stime.tv_sec + 1e-6 * ru.ru_stime.tv_usec, ru.ru_minflt, ru.ru_majflt,
                ru.ru_maxrss};
    }
};

/// One frame's figures.
struct FrameRun {
    double seconds = 0;
    DuvIdoriv::FrameProfile profile;
    std::size_t ntraces = 0, trace_samples = 0;
};

/// The phases of `p` added to those of `sum`.
void add_phases(DuvIdoriv::FrameProfile& sum, const DuvIdoriv::FrameProfile& p)
{
    sum.diffusion += p.diffusion;
    sum.staging += p.staging;
    sum.deviates += p.deviates;
    sum.kernel += p.kernel;
    sum.accumulation += p.accumulation;
    sum.convolution += p.convolution;
    sum.traces += p.traces;
    sum.total += p.total;
}

/// A workload's anodes and their simulations, one after another on the same
/// depos as a job's branches run, their frames merged into one.
struct Detector {
    Workload workload;
    std::vector<IAnodePlane::pointer> anodes;
    IRandom::pointer rng;
    std::vector<IDepoFramer::pointer> framers;  ///< one per anode
    /// The same simulations with per-event deviates, made on first use.
    std::vector<IDepoFramer::pointer> per_event_framers;
    std::vector<Configuration> framer_cfgs;
    IDepoSet::pointer depos;
    double setup_seconds = 0;
    FrameRun first;  ///< the warm-up frame, the first of the process

    explicit Detector(Workload w) : workload(std::move(w))
    {
        const double start = omp_get_wtime();
        load_plugins();
        const std::string& name = workload.name;
        std::vector<Configuration> anode_cfgs = workload.anodes;
        if (anode_cfgs.empty()) {
            Configuration anode_cfg;
            for (double side : workload.sides) anode_cfg["faces"].append(face_config(workload, side));
            anode_cfgs.push_back(anode_cfg);
        }
        Configuration rng_cfg;
        rng_cfg["seed"] = 1234;
        rng = make_configured<IRandom>("Random:" + name, rng_cfg);

        Configuration framer_cfg;
        framer_cfg["fluctuate"] = true;
        framer_cfg["rng"] = "Random:" + name;
        for (int p = 0; p < 3; ++p) {
            const std::string tn = "ModelPlaneImpactResponse:" + name + std::to_string(p);
            Configuration pir_cfg = workload.pir_settings[p];
            pir_cfg["plane"] = p;
            pir_cfg["tick"] = tick;
            make_configured<IPlaneImpactResponse>(tn, pir_cfg);
            framer_cfg["pirs"].append(tn);
        }
        framer_cfg["tick"] = tick;
        framer_cfg["readout_time"] = workload.readout_time();
        framer_cfg["drift_speed"] = drift_speed;
        framer_cfg["nsigma"] = nsigma;
        for (std::size_t k = 0; k < anode_cfgs.size(); ++k) {
            const std::string own = instance_name(k, anode_cfgs.size());
            anodes.push_back(make_configured<IAnodePlane>("AnodePlane:" + own, anode_cfgs[k]));
            framer_cfg["anode"] = "AnodePlane:" + own;
            framer_cfgs.push_back(framer_cfg);
            framers.push_back(make_configured<IDepoFramer>("DuvIdorivDepoTransform:" + own, framer_cfg));
            if (!dynamic_cast<const DuvIdoriv::DepoTransform*>(framers.back().get())) {
                throw std::logic_error("the framer is not a DuvIdoriv::DepoTransform");
            }
        }
        depos = track_depos(workload);
        setup_seconds = omp_get_wtime() - start;
        first = run_frame(false);
    }

    /// The workload's name, numbered when it has more than one anode.
    std::string instance_name(std::size_t k, std::size_t count) const
    {
        return count == 1 ? workload.name : workload.name + std::to_string(k);
    }

    /// The per-event simulations, made and run once (untimed) on first use.
    const std::vector<IDepoFramer::pointer>& per_event()
    {
        if (per_event_framers.empty()) {
            for (std::size_t k = 0; k < framer_cfgs.size(); ++k) {
                Configuration cfg = framer_cfgs[k];
                cfg["deviates"] = "per-event";
                per_event_framers.push_back(make_configured<IDepoFramer>(
                    "DuvIdorivDepoTransform:" + instance_name(k, framer_cfgs.size()) + "_pe", cfg));
            }
            run_frame(false, per_event_framers);
        }
        return per_event_framers;
    }

    FrameRun run_frame(bool diagnostics) { return run_frame(diagnostics, framers); }

    FrameRun run_frame(bool diagnostics, const std::vector<IDepoFramer::pointer>& which)
    {
        Diagnostics::set_enabled(diagnostics);
        FrameRun run;
        IFrame::pointer frame;
        {
            StreamRedirect discarded(STDOUT_FILENO, "/dev/null");
            const double start = fenced_now();
            std::vector<App::BranchFrame> branches;
            for (const auto& framer : which) {
                IFrame::pointer own;
                (*framer)(depos, own);
                branches.push_back({"anode " + std::to_string(branches.size()), own});
            }
            frame = branches.size() == 1 ? branches.front().frame : App::fan_in(branches);
            run.seconds = fenced_now() - start;
        }
        Diagnostics::set_enabled(true);
        for (const auto& framer : which) {
            const auto& profile = dynamic_cast<const DuvIdoriv::DepoTransform&>(*framer).last_frame_profile();
            add_phases(run.profile, profile);
            run.profile.windows.insert(run.profile.windows.end(), profile.windows.begin(), profile.windows.end());
            run.profile.grid_bytes += profile.grid_bytes;
        }
        run.ntraces = frame->traces()->size();
        for (const auto& trace : *frame->traces()) run.trace_samples += trace->charge().size();
        return run;
    }
};

Detector& detector(const Workload& w)
{
    static std::map<std::string, std::unique_ptr<Detector>> detectors;
    auto& d = detectors[w.name];
    if (!d) d = std::make_unique<Detector>(w);
    return *d;
}

/// The last frame's profile of a workload, for the reference rows.
std::map<std::string, DuvIdoriv::FrameProfile>& last_profiles()
{
    static std::map<std::string, DuvIdoriv::FrameProfile> profiles;
    return profiles;
}

/// The windows and grid bytes of the workload's frames: the last timed
/// frame's, else those of the warm-up frame (run now if need be).
const DuvIdoriv::FrameProfile& frame_profile(const Workload& w)
{
    const auto it = last_profiles().find(w.name);
    return it != last_profiles().end() ? it->second : detector(w).first.profile;
}

void counter(benchmark::State& state, const std::string& name, double value)
{
    state.counters[name] = benchmark::Counter(value);
}

/// Bytes a frame touches at least once, as far as the profile tells: the
/// groups' grids, and per plane the accumulated spectrum (one padded array)
/// and the dense inverse, plus the traces' samples.
double working_set_bytes(const FrameRun& run)
{
    double bytes = double(run.profile.grid_bytes) + 4.0 * double(run.trace_samples);
    for (const auto& w : run.profile.windows) {
        const double padded = 2.0 * w.nrows * (w.ncols / 2 + 1);
        bytes += 4.0 * (padded + double(w.nrows) * w.ncols);
    }
    return bytes;
}

void set_workload_counters(benchmark::State& state, const Detector& d)
{
    const Workload& w = d.workload;
    std::size_t faces = 0;
    for (const auto& anode : d.anodes) faces += anode->faces().size();
    counter(state, "faces", double(faces));
    counter(state, "anodes", double(d.anodes.size()));
    counter(state, "nwires_u", w.nwires[0]);
    counter(state, "nwires_v", w.nwires[1]);
    counter(state, "nwires_w", w.nwires[2]);
    for (int p = 0; p < 3; ++p) counter(state, std::string("pitch_mm_") + "uvw"[p], w.pitch_of(p) / units::mm);
    counter(state, "nticks", w.nticks);
    counter(state, "depos", double(d.depos->depos()->size()));
    counter(state, "tracks", double(w.tracks.size()));
    counter(state, "threads", omp_get_max_threads());
    counter(state, "small", size().small ? 1 : 0);
}

/// Frames of one diagnostics setting: the profile's phases summed, the
/// wall-clock seconds and the process's usage around each frame.
struct FrameSums {
    DuvIdoriv::FrameProfile phases;
    double seconds = 0, min_seconds = 1e300, user = 0, system = 0;
    long minflt = 0, majflt = 0;
    int count = 0;
    FrameRun last;

    void add(FrameRun run, const Usage& before, const Usage& after)
    {
        add_phases(phases, run.profile);
        seconds += run.seconds;
        min_seconds = std::min(min_seconds, run.seconds);
        user += after.user - before.user;
        system += after.system - before.system;
        minflt += after.minflt - before.minflt;
        majflt += after.majflt - before.majflt;
        ++count;
        last = std::move(run);
    }

    /// Means per frame, the counters' names prefixed.
    void set_counters(benchmark::State& state, const std::string& prefix) const
    {
        const double n = std::max(count, 1);
        counter(state, prefix + "frame", seconds / n);
        counter(state, prefix + "frame_min", min_seconds);
        counter(state, prefix + "diffusion", phases.diffusion / n);
        counter(state, prefix + "staging", phases.staging / n);
        counter(state, prefix + "deviates", phases.deviates / n);
        counter(state, prefix + "kernel", phases.kernel / n);
        counter(state, prefix + "accumulation", phases.accumulation / n);
        counter(state, prefix + "convolution", phases.convolution / n);
        counter(state, prefix + "traces", phases.traces / n);
        counter(state, prefix + "profile_total", phases.total / n);
        counter(state, prefix + "user_per_frame", user / n);
        counter(state, prefix + "system_per_frame", system / n);
        counter(state, prefix + "minflt_per_frame", double(minflt) / n);
        counter(state, prefix + "majflt_per_frame", double(majflt) / n);
    }
};

/// Each iteration runs a frame with the diagnostic text off and one with it
/// on, in alternating order, so that a change in the machine's load over the
/// run touches both alike. The row's time is the frames' with the text off.
void BM_Frames(benchmark::State& state, const Workload& workload)
{
    Detector& d = detector(workload);
    FrameSums off, on;
    bool off_first = true;
    for (auto _ : state) {
        double off_seconds = 0;
        for (int k = 0; k < 2; ++k) {
            const bool diagnostics = (k == 0) != off_first;
            const Usage before = Usage::now();
            FrameRun run = d.run_frame(diagnostics);
            const Usage after = Usage::now();
            if (!diagnostics) off_seconds = run.seconds;
            (diagnostics ? on : off).add(std::move(run), before, after);
        }
        off_first = !off_first;
        state.SetIterationTime(off_seconds);
    }
    const FrameRun& last = off.last;
    last_profiles()[workload.name] = last.profile;
    off.set_counters(state, "");
    on.set_counters(state, "on_");

    const auto& f = d.first.profile;
    counter(state, "first_frame", d.first.seconds);
    counter(state, "first_deviates", f.deviates);
    counter(state, "first_convolution", f.convolution);
    counter(state, "setup", d.setup_seconds);

    counter(state, "peak_rss_bytes", 1024.0 * double(Usage::now().maxrss_kib));
    counter(state, "page_bytes", double(sysconf(_SC_PAGESIZE)));
    counter(state, "grid_bytes", double(last.profile.grid_bytes));
    counter(state, "working_set_bytes", working_set_bytes(last));
    counter(state, "planes", double(last.profile.windows.size()));
    counter(state, "ntraces", double(last.ntraces));
    counter(state, "trace_samples", double(last.trace_samples));
    set_workload_counters(state, d);
}

/// Frames of the same workload with per-event deviates (text off), after one
/// untimed frame of their own: the kernel with counter-based deviates against
/// the fixed buffer's, and nothing to fill.
void BM_PerEventFrames(benchmark::State& state, const Workload& workload)
{
    Detector& d = detector(workload);
    const auto& framers = d.per_event();
    FrameSums sums;
    for (auto _ : state) {
        const Usage before = Usage::now();
        FrameRun run = d.run_frame(false, framers);
        const Usage after = Usage::now();
        state.SetIterationTime(run.seconds);
        sums.add(std::move(run), before, after);
    }
    sums.set_counters(state, "");
}

// ---------------------------------------------------------------- references

void init_fftw_threads()
{
    static const bool ok = fftwf_init_threads() != 0;
    if (!ok) throw std::runtime_error("fftwf_init_threads failed");
}

struct FloatBuffer {
    float* data = nullptr;
    explicit FloatBuffer(std::size_t n) : data(fftwf_alloc_real(n))
    {
        if (!data) throw std::bad_alloc();
    }
    ~FloatBuffer() { fftwf_free(data); }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
};

/// Small values everywhere, written by all threads (as the frame's grids are).
void fill_pattern(float* data, std::size_t n)
{
#pragma omp parallel for schedule(static)
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = 1e-3f * float((std::uint32_t(i) * 2654435761u) >> 24);
    }
}

/// The smallest even 2-3-5-smooth length at least n: the best length for the
/// transforms of a window that holds n.
int smooth_length(int n)
{
    for (int m = std::max(2, n + (n & 1));; m += 2) {
        int r = m;
        for (int p : {2, 3, 5}) {
            while (r % p == 0) r /= p;
        }
        if (r == 1) return m;
    }
}

/// A shape's plans in the frame's layout, nrows wires of ncols ticks with each
/// row padded to 2 * (ncols / 2 + 1) floats: the forward r2c in place, the
/// inverse c2r in place and into a dense array (the component's), each
/// threaded and (with more than one thread) single-threaded.
struct ShapePlans {
    struct Threaded {
        fftwf_plan forward = nullptr, inverse_in_place = nullptr, inverse_dense = nullptr;
    };
    Threaded threaded, single;  ///< single: empty at one thread
    double plan_seconds = 0;

    ShapePlans(int nrows, int ncols, int nthreads, float* data, float* dense)
    {
        const double start = omp_get_wtime();
        threaded = make(nrows, ncols, nthreads, data, dense);
        if (nthreads > 1) single = make(nrows, ncols, 1, data, dense);
        plan_seconds = omp_get_wtime() - start;
    }
    ~ShapePlans()
    {
        for (const Threaded& t : {threaded, single}) {
            for (fftwf_plan p : {t.forward, t.inverse_in_place, t.inverse_dense}) {
                if (p) fftwf_destroy_plan(p);
            }
        }
    }
    ShapePlans(const ShapePlans&) = delete;
    ShapePlans& operator=(const ShapePlans&) = delete;

    static Threaded make(int nrows, int ncols, int nthreads, float* data, float* dense)
    {
        const int nfreq = ncols / 2 + 1;
        const int n[2] = {nrows, ncols}, padded[2] = {nrows, 2 * nfreq}, half[2] = {nrows, nfreq};
        auto* spectrum = reinterpret_cast<fftwf_complex*>(data);
        fftwf_plan_with_nthreads(nthreads);
        Threaded t;
        t.forward = fftwf_plan_many_dft_r2c(2, n, 1, data, padded, 1, 0, spectrum, half, 1, 0,
                                            size().fftw_flags);
        t.inverse_in_place = fftwf_plan_dft_c2r_2d(nrows, ncols, spectrum, data, size().fftw_flags);
        t.inverse_dense = fftwf_plan_dft_c2r_2d(nrows, ncols, spectrum, dense, size().fftw_flags);
        if (!t.forward || !t.inverse_in_place || !t.inverse_dense) {
            throw std::runtime_error("FFTW could not plan a reference transform of " +
                                     std::to_string(nrows) + " x " + std::to_string(ncols));
        }
        return t;
    }
};

/// The bare work of one plane's convolution at one shape: a grid per impact
/// group (the first also takes the sum of the products and its inverse, as the
/// component's does), the dense array of the inverse, and the groups' response
/// spectra for the product-sum.
struct PlaneBuffers {
    int nrows, ncols, ngroups;
    std::size_t floats;
    std::vector<std::unique_ptr<FloatBuffer>> grids;
    FloatBuffer dense;
    ShapePlans plans;

    PlaneBuffers(int rows, int cols, int groups, int nthreads)
        : nrows(rows), ncols(cols), ngroups(groups),
          floats(std::size_t(rows) * std::size_t(2 * (cols / 2 + 1))), grids(make_grids(groups, floats)),
          dense(std::size_t(rows) * std::size_t(cols)), plans(rows, cols, nthreads, grids[0]->data, dense.data)
    {
    }

    static std::vector<std::unique_ptr<FloatBuffer>> make_grids(int n, std::size_t floats)
    {
        std::vector<std::unique_ptr<FloatBuffer>> out;
        for (int g = 0; g < n; ++g) out.push_back(std::make_unique<FloatBuffer>(floats));
        return out;
    }

    void refill()
    {
        for (auto& g : grids) fill_pattern(g->data, floats);
    }
    void forward(const ShapePlans::Threaded& t, int group)
    {
        float* data = grids[std::size_t(group)]->data;
        fftwf_execute_dft_r2c(t.forward, data, reinterpret_cast<fftwf_complex*>(data));
    }
    void inverse(const ShapePlans::Threaded& t, bool in_place)
    {
        float* data = grids[0]->data;
        fftwf_execute_dft_c2r(in_place ? t.inverse_in_place : t.inverse_dense,
                              reinterpret_cast<fftwf_complex*>(data), in_place ? data : dense.data);
    }
    /// The faster of the threaded inverse in place and into the dense array
    /// (the second reads what the first left: the values do not matter).
    double threaded_inverse()
    {
        double best = 1e300;
        for (bool in_place : {true, false}) {
            const double start = omp_get_wtime();
            inverse(plans.threaded, in_place);
            best = std::min(best, omp_get_wtime() - start);
        }
        return best;
    }

    /// Every group's transform threaded, one after another, then the inverse.
    double threaded()
    {
        refill();
        const double start = omp_get_wtime();
        for (int g = 0; g < ngroups; ++g) forward(plans.threaded, g);
        return omp_get_wtime() - start + threaded_inverse();
    }
    /// The groups side by side, one thread each, then the threaded inverse.
    double side_by_side()
    {
        refill();
        const double start = omp_get_wtime();
#pragma omp parallel for schedule(dynamic, 1)
        for (int g = 0; g < ngroups; ++g) forward(plans.single, g);
        return omp_get_wtime() - start + threaded_inverse();
    }
    /// The sum over the groups of spectrum times response spectrum into the
    /// first grid, as a bare loop over the half spectrum, written out in
    /// real arithmetic.
    double product_sum()
    {
        const auto responses = make_grids(ngroups, floats);
        for (auto& r : responses) fill_pattern(r->data, floats);
        refill();
        std::vector<const float*> spectra, kernels;
        for (int g = 0; g < ngroups; ++g) {
            spectra.push_back(grids[std::size_t(g)]->data);
            kernels.push_back(responses[std::size_t(g)]->data);
        }
        float* acc = grids[0]->data;
        const std::size_t n = floats / 2;
        const int groups = ngroups;
        const double start = omp_get_wtime();
#pragma omp parallel for schedule(static)
        for (std::size_t i = 0; i < n; ++i) {
            float re = 0, im = 0;
            for (int g = 0; g < groups; ++g) {
                const float a = spectra[std::size_t(g)][2 * i], b = spectra[std::size_t(g)][2 * i + 1];
                const float c = kernels[std::size_t(g)][2 * i], d = kernels[std::size_t(g)][2 * i + 1];
                re += a * c - b * d;
                im += a * d + b * c;
            }
            acc[2 * i] = re;
            acc[2 * i + 1] = im;
        }
        const double seconds = omp_get_wtime() - start;
        benchmark::DoNotOptimize(acc);
        return seconds;
    }
};

/// The best times of one plane at one shape.
struct PlaneTimes {
    int nrows = 0, ncols = 0;
    double threaded = 1e300, side_by_side = 1e300, product_sum = 1e300;
    double transforms() const { return std::min(threaded, side_by_side); }
};

/// One face's planes at one shape each (the frame's, or the smooth lengths
/// that hold it), each way timed: per plane threaded and groups side by side,
/// and the component's way, every group of the face side by side and then the
/// inverses side by side (a lone plane's threaded).
struct FaceTimes {
    std::vector<PlaneTimes> planes;
    double together = 1e300;
    double plan_seconds = 0;
};

FaceTimes time_face(const std::vector<DuvIdoriv::PlaneWindow>& windows, bool smooth, int nthreads, int reps)
{
    FaceTimes out;
    std::vector<std::unique_ptr<PlaneBuffers>> planes;
    for (const auto& w : windows) {
        const int nrows = smooth ? smooth_length(w.nrows) : w.nrows;
        const int ncols = smooth ? smooth_length(w.ncols) : w.ncols;
        planes.push_back(std::make_unique<PlaneBuffers>(nrows, ncols, w.ngroups, nthreads));
        out.plan_seconds += planes.back()->plans.plan_seconds;
        out.planes.push_back({nrows, ncols});
    }
    struct Task {
        PlaneBuffers* plane;
        int group;
    };
    std::vector<Task> tasks;
    for (auto& p : planes) {
        for (int g = 0; g < p->ngroups; ++g) tasks.push_back({p.get(), g});
    }
    const int ntasks = int(tasks.size()), nplanes = int(planes.size());
    for (int rep = 0; rep < reps; ++rep) {
        for (int i = 0; i < nplanes; ++i) {
            PlaneTimes& t = out.planes[std::size_t(i)];
            t.threaded = std::min(t.threaded, planes[std::size_t(i)]->threaded());
            if (nthreads > 1) t.side_by_side = std::min(t.side_by_side, planes[std::size_t(i)]->side_by_side());
            t.product_sum = std::min(t.product_sum, planes[std::size_t(i)]->product_sum());
        }
        if (nthreads == 1) continue;  // every way is the same
        for (auto& p : planes) p->refill();
        const double start = omp_get_wtime();
#pragma omp parallel for schedule(dynamic, 1)
        for (int i = 0; i < ntasks; ++i) {
            PlaneBuffers& plane = *tasks[std::size_t(i)].plane;
            plane.forward(plane.plans.single, tasks[std::size_t(i)].group);
        }
        double seconds = omp_get_wtime() - start;
        if (nplanes == 1) {
            seconds += planes[0]->threaded_inverse();
        }
        else {
            double inverses = 1e300;
            for (bool in_place : {true, false}) {
                const double inverse_start = omp_get_wtime();
#pragma omp parallel for schedule(dynamic, 1)
                for (int i = 0; i < nplanes; ++i) {
                    PlaneBuffers& plane = *planes[std::size_t(i)];
                    plane.inverse(plane.plans.single, in_place);
                }
                inverses = std::min(inverses, omp_get_wtime() - inverse_start);
            }
            seconds += inverses;
        }
        out.together = std::min(out.together, seconds);
    }
    if (nthreads == 1) {
        out.together = 0;
        for (auto& t : out.planes) {
            t.side_by_side = t.threaded;
            out.together += t.threaded;
        }
    }
    return out;
}

/// The number of plane windows of each face the workload's frames convolve
/// together, in the order of the frame's windows.
std::vector<std::size_t> planes_per_face(const Detector& d)
{
    std::vector<std::size_t> out;
    for (const auto& anode : d.anodes) {
        for (const auto& face : anode->faces()) {
            if (!face->sensitive().empty()) out.push_back(face->planes().size());
        }
    }
    return out;
}

/// The floor of a face's convolution: the faster of the component's way at
/// either shape and the best way and shape of each plane, the product-sums
/// at the same shapes included.
double face_floor(const FaceTimes& frame_shape, const FaceTimes& smooth_shape)
{
    double per_plane = 0;
    for (std::size_t i = 0; i < frame_shape.planes.size(); ++i) {
        const PlaneTimes &a = frame_shape.planes[i], &b = smooth_shape.planes[i];
        per_plane += std::min(a.transforms() + a.product_sum, b.transforms() + b.product_sum);
    }
    const auto together = [](const FaceTimes& f) {
        double t = f.together;
        for (const auto& p : f.planes) t += p.product_sum;
        return t;
    };
    return std::min({per_plane, together(frame_shape), together(smooth_shape)});
}

void BM_FftReference(benchmark::State& state, const Workload& workload)
{
    init_fftw_threads();
    fftwf_set_timelimit(size().fftw_timelimit < 0 ? FFTW_NO_TIMELIMIT : size().fftw_timelimit);
    const std::vector<DuvIdoriv::PlaneWindow> windows = frame_profile(workload).windows;
    const std::vector<std::size_t> faces = planes_per_face(detector(workload));
    std::size_t nfaced = 0;
    for (std::size_t n : faces) nfaced += n;
    if (nfaced != windows.size()) {
        throw std::logic_error("the frame has " + std::to_string(windows.size()) +
                               " plane windows but its faces have " + std::to_string(nfaced) + " planes");
    }
    const int nthreads = omp_get_max_threads();
    std::vector<FaceTimes> as_framed, as_smooth;
    double floor = 0;
    for (auto _ : state) {
        as_framed.clear();
        as_smooth.clear();
        floor = 0;
        std::size_t first = 0;
        for (std::size_t n : faces) {
            const std::vector<DuvIdoriv::PlaneWindow> face(windows.begin() + long(first),
                                                           windows.begin() + long(first + n));
            first += n;
            as_framed.push_back(time_face(face, false, nthreads, size().fft_reps));
            // Windows of smooth lengths already are their own smooth shape.
            const bool smooth = std::all_of(face.begin(), face.end(), [](const DuvIdoriv::PlaneWindow& w) {
                return smooth_length(w.nrows) == w.nrows && smooth_length(w.ncols) == w.ncols;
            });
            as_smooth.push_back(smooth ? as_framed.back() : time_face(face, true, nthreads, size().fft_reps));
            floor += face_floor(as_framed.back(), as_smooth.back());
        }
        state.SetIterationTime(floor);
    }
    // Wisdom from these plans must not reach the component's own plans.
    fftwf_forget_wisdom();

    // Sums over the faces of each way at each shape.
    const auto sum = [](const std::vector<FaceTimes>& faces_times, auto get) {
        double s = 0;
        for (const auto& f : faces_times) s += get(f);
        return s;
    };
    const auto planes_sum = [&](const std::vector<FaceTimes>& faces_times, double PlaneTimes::*field) {
        return sum(faces_times, [&](const FaceTimes& f) {
            double s = 0;
            for (const auto& p : f.planes) s += p.*field;
            return s;
        });
    };
    const auto together = [&](const std::vector<FaceTimes>& f) {
        return sum(f, [](const FaceTimes& x) { return x.together; });
    };
    const auto best_transforms = [&](const std::vector<FaceTimes>& f) {
        return sum(f, [](const FaceTimes& x) {
            double per_plane = 0;
            for (const auto& p : x.planes) per_plane += p.transforms();
            return std::min(per_plane, x.together);
        });
    };
    counter(state, "fft_threaded", planes_sum(as_framed, &PlaneTimes::threaded));
    counter(state, "fft_side_by_side", planes_sum(as_framed, &PlaneTimes::side_by_side));
    counter(state, "fft_face_together", together(as_framed));
    counter(state, "product_sum", planes_sum(as_framed, &PlaneTimes::product_sum));
    counter(state, "smooth_fft_threaded", planes_sum(as_smooth, &PlaneTimes::threaded));
    counter(state, "smooth_fft_side_by_side", planes_sum(as_smooth, &PlaneTimes::side_by_side));
    counter(state, "smooth_fft_face_together", together(as_smooth));
    counter(state, "smooth_product_sum", planes_sum(as_smooth, &PlaneTimes::product_sum));
    counter(state, "fft_floor", std::min(best_transforms(as_framed), best_transforms(as_smooth)));
    counter(state, "convolution_floor", floor);
    counter(state, "plan_seconds", sum(as_framed, [](const FaceTimes& f) { return f.plan_seconds; }) +
                                       sum(as_smooth, [](const FaceTimes& f) { return f.plan_seconds; }));
    counter(state, "plan_timelimit", size().fftw_timelimit);
    counter(state, "windows", double(windows.size()));
    counter(state, "faces", double(faces.size()));
    counter(state, "threads", nthreads);
    counter(state, "peak_rss_bytes", 1024.0 * double(Usage::now().maxrss_kib));
    std::size_t i = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (std::size_t k = 0; k < faces[f]; ++k, ++i) {
            const std::string p = "window" + std::to_string(i) + "_";
            const PlaneTimes &a = as_framed[f].planes[k], &b = as_smooth[f].planes[k];
            counter(state, p + "face", double(f));
            counter(state, p + "nrows", windows[i].nrows);
            counter(state, p + "ncols", windows[i].ncols);
            counter(state, p + "ngroups", windows[i].ngroups);
            counter(state, p + "threaded", a.threaded);
            counter(state, p + "side_by_side", a.side_by_side);
            counter(state, p + "product_sum", a.product_sum);
            counter(state, p + "smooth_nrows", b.nrows);
            counter(state, p + "smooth_ncols", b.ncols);
            counter(state, p + "smooth_threaded", b.threaded);
            counter(state, p + "smooth_side_by_side", b.side_by_side);
            counter(state, p + "smooth_product_sum", b.product_sum);
        }
    }
    state.SetLabel(size().fftw_flags_name);
}

void BM_WritePass(benchmark::State& state, const Workload& workload)
{
    const std::size_t bytes = std::max<std::size_t>(frame_profile(workload).grid_bytes, 4096);
    std::unique_ptr<char[]> buffer(new char[bytes]);
    const int nthreads = omp_get_max_threads();
    const std::size_t chunk = (bytes + nthreads - 1) / nthreads;
    const auto pass = [&](int value) {
#pragma omp parallel for schedule(static, 1)
        for (int t = 0; t < nthreads; ++t) {
            const std::size_t begin = std::min(bytes, t * chunk);
            const std::size_t end = std::min(bytes, begin + chunk);
            std::memset(buffer.get() + begin, value, end - begin);
        }
    };
    pass(1);  // first touch, by the threads that write it later
    double best = 1e300;
    for (auto _ : state) {
        const double start = omp_get_wtime();
        pass(0);
        const double seconds = omp_get_wtime() - start;
        benchmark::DoNotOptimize(buffer.get());
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    counter(state, "write_bytes", double(bytes));
    counter(state, "write_seconds", best);
    counter(state, "write_bytes_per_second", double(bytes) / best);
    counter(state, "threads", nthreads);
}

// ---------------------------------------------------------------- registration

const std::vector<Workload>& workloads()
{
    static const std::vector<Workload> all = {two_faces(), one_face_cosmics(), six_assemblies()};
    return all;
}

const bool registered = [] {
    for (const Workload& w : workloads()) {
        benchmark::RegisterBenchmark((w.name + "/frames").c_str(),
                                     [&w](benchmark::State& s) { BM_Frames(s, w); })
            ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(w.frames);
        if (w.anodes.empty()) {
            benchmark::RegisterBenchmark((w.name + "/per_event_frames").c_str(),
                                         [&w](benchmark::State& s) { BM_PerEventFrames(s, w); })
                ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(w.frames);
        }
        benchmark::RegisterBenchmark((w.name + "/fft_reference").c_str(),
                                     [&w](benchmark::State& s) { BM_FftReference(s, w); })
            ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
        benchmark::RegisterBenchmark((w.name + "/write_pass").c_str(),
                                     [&w](benchmark::State& s) { BM_WritePass(s, w); })
            ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);
    }
    return true;
}();

}  // namespace
