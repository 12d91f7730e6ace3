// The compiled part of the Python package "tarvel": jobs run on the one
// simulation thread while the caller waits without the GIL, frames handed over
// as numpy arrays that own the simulation's buffers, the host's exceptions
// raised as Python's.
#include "InProcessJob.h"
#include "SimulationThread.h"

#include "Tarvel/Diagnostics.h"
#include "Tarvel/Exceptions.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace py = pybind11;
using namespace Tarvel;
using Python::InProcessJob;

namespace {

Python::SimulationThread& simulation_thread()
{
    // Never destroyed: it is stopped at interpreter exit, and a thread object
    // destroyed after that would be joined during static destruction.
    static auto* thread = new Python::SimulationThread;
    return *thread;
}

// How often a caller waiting for the simulation thread lets Python's signal
// handlers run (Ctrl-C).
constexpr std::chrono::milliseconds signal_check_interval{50};

// fn's result, run on the simulation thread; the GIL is released meanwhile.
// The wait lets Python's signal handlers run now and then: once one raises
// (Ctrl-C: KeyboardInterrupt) *stop is set, and the work is still waited for
// (it reads the caller's arrays) before that exception is raised.
template <class Fn>
auto on_simulation_thread(Fn fn, std::atomic<bool>* stop = nullptr) -> decltype(fn())
{
    auto result = simulation_thread().submit(std::move(fn));
    std::unique_ptr<py::error_already_set> signalled;
    for (;;) {
        {
            py::gil_scoped_release nogil;
            if (result.wait_for(signal_check_interval) == std::future_status::ready) break;
        }
        if (!signalled && PyErr_CheckSignals() != 0) {
            signalled = std::make_unique<py::error_already_set>();
            if (stop) *stop = true;
        }
    }
    if (signalled) throw *signalled;
    return result.get();
}

// The array owns the vector's buffer: no copy.
template <class T, class Allocator>
py::array_t<T> to_numpy(std::vector<T, Allocator>&& values, std::vector<py::ssize_t> shape)
{
    using owned = std::vector<T, Allocator>;
    auto* owner = new owned(std::move(values));
    py::capsule free_owner(owner, [](void* p) { delete static_cast<owned*>(p); });
    return py::array_t<T>(shape, owner->data(), free_owner);
}

py::list to_python(std::vector<FrameCollector::Frame>&& frames)
{
    py::list events;
    for (auto& frame : frames) {
        auto& dense = frame.dense;
        const auto nchannels = py::ssize_t(dense.channels.size());
        py::dict event;
        event["ident"] = frame.ident;
        event["time"] = frame.time;
        event["tick"] = frame.tick;
        event["channels"] = to_numpy(std::move(dense.channels), {nchannels});
        event["frame"] = to_numpy(std::move(dense.samples), {nchannels, py::ssize_t(dense.nticks)});
        events.append(std::move(event));
    }
    return events;
}

py::str json_text(const Configuration& cfg) { return to_json(cfg, false); }

// Shared ownership lets the simulation thread keep the job alive while it runs
// even if Python drops it meanwhile.
using JobHandle = std::shared_ptr<InProcessJob>;

// The events of a MemoryDepoSource, pointing into the arrays of depos (float64,
// C order, n x 7, as the package makes them); null for None. The arrays are
// read as they are, so the caller keeps them alive and unchanged.
std::shared_ptr<const MemoryDepoSource::Events> depo_events(const py::object& depos)
{
    if (depos.is_none()) return nullptr;
    auto events = std::make_shared<MemoryDepoSource::Events>();
    for (const py::handle item : py::cast<py::tuple>(depos)) {
        const bool usable = py::isinstance<py::array>(item);
        const auto array = py::reinterpret_borrow<py::array>(item);
        if (!usable || !array.dtype().is(py::dtype::of<double>()) || array.ndim() != 2 ||
            array.shape(1) != 7 || !(array.flags() & py::array::c_style)) {
            throw py::type_error("depos must be C-ordered float64 arrays of n x 7");
        }
        events->push_back({static_cast<const double*>(array.data()), std::size_t(array.shape(0))});
    }
    return events;
}

}  // namespace

PYBIND11_MODULE(_tarvel, m)
{
    m.doc() = "Runs tarvel jobs in the Python process.";

    // Most specific first: pybind11 tries the translators last registered first.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        }
        catch (const Exception& err) {
            const std::string msg = message(err);
            const std::string text = msg.empty() ? err.what() : msg;
            PyObject* kind = PyExc_RuntimeError;
            if (dynamic_cast<const ValueError*>(&err)) kind = PyExc_ValueError;
            else if (dynamic_cast<const KeyError*>(&err)) kind = PyExc_KeyError;
            else if (dynamic_cast<const IndexError*>(&err)) kind = PyExc_IndexError;
            else if (dynamic_cast<const IOError*>(&err)) kind = PyExc_OSError;
            PyErr_SetString(kind, text.c_str());
        }
    });

    // The tuple of depos lives as long as the job: its arrays are read in place.
    py::class_<InProcessJob, JobHandle>(m, "_Job")
        .def(py::init([](const std::string& job_json, const std::string& input_dir, const py::object& depos) {
                 auto events = depo_events(depos);
                 return on_simulation_thread([=] {
                     return std::make_shared<InProcessJob>(parse_json(job_json, "job"), input_dir, events);
                 });
             }),
             py::arg("job_json"), py::arg("input_dir"), py::arg("depos"), py::keep_alive<1, 4>())
        .def(
            "run",
            [](const JobHandle& job, long max_events, long skip) {
                // Set on Ctrl-C; the wait lasts until the run has stopped.
                std::atomic<bool> stop{false};
                return to_python(on_simulation_thread(
                    [job, max_events, skip, &stop] { return job->run(max_events, skip, stop); }, &stop));
            },
            py::arg("max_events"), py::arg("skip"));

    // The job value of a job file ("file") or of Jsonnet or JSON text (any
    // other kind, named so in messages), as JSON text.
    m.def(
        "_load_job",
        [](const std::string& kind, const std::string& text, const App::ExtVars& ext_vars,
           const std::vector<std::string>& library_dirs) {
            return json_text(
                on_simulation_thread([=] { return Python::load_job(kind, text, ext_vars, library_dirs); }));
        },
        py::arg("kind"), py::arg("text"), py::arg("ext_vars"), py::arg("library_dirs"));
    m.def("_component_defaults",
          [] { return json_text(on_simulation_thread([] { return Python::component_defaults(); })); });
    m.def("_set_diagnostics", [](bool on) { on_simulation_thread([on] { Diagnostics::set_enabled(on); }); });
    m.def("_shutdown", [] {
        on_simulation_thread([] { Python::shutdown(); });
        py::gil_scoped_release nogil;
        simulation_thread().stop();
    });
}
