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

// fn's result, run on the simulation thread; the GIL is released meanwhile.
template <class Fn>
auto on_simulation_thread(Fn fn) -> decltype(fn())
{
    auto result = simulation_thread().submit(std::move(fn));
    {
        py::gil_scoped_release nogil;
        result.wait();
    }
    return result.get();
}

// The array owns the vector's buffer: no copy.
template <class T>
py::array_t<T> to_numpy(std::vector<T>&& values, std::vector<py::ssize_t> shape)
{
    auto* owner = new std::vector<T>(std::move(values));
    py::capsule free_owner(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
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

    py::class_<InProcessJob, JobHandle>(m, "_Job")
        .def(py::init([](const std::string& kind, const std::string& text, const App::ExtVars& ext_vars,
                         const std::vector<std::string>& library_dirs) {
                 return on_simulation_thread([=] {
                     // A job given as text or a dict is of no folder: the working directory.
                     return std::make_shared<InProcessJob>(Python::load_job(kind, text, ext_vars, library_dirs),
                                                           kind == "file" ? App::job_file_folder(text) : "");
                 });
             }),
             py::arg("kind"), py::arg("text"), py::arg("ext_vars"), py::arg("library_dirs"))
        .def(
            "run",
            [](const JobHandle& job, long max_events, long skip) {
                return to_python(on_simulation_thread([=] { return job->run(max_events, skip); }));
            },
            py::arg("max_events"), py::arg("skip"));

    // Jsonnet text evaluated as a job is, to an object: what the Python side asks of the job library.
    m.def(
        "_evaluate",
        [](const std::string& name, const std::string& text) {
            return json_text(on_simulation_thread([=] { return Python::load_job(name, text, {}, {}); }));
        },
        py::arg("name"), py::arg("text"));
    m.def("_component_defaults",
          [] { return json_text(on_simulation_thread([] { return Python::component_defaults(); })); });
    m.def("_set_diagnostics", [](bool on) { on_simulation_thread([on] { Diagnostics::set_enabled(on); }); });
    m.def("_shutdown", [] {
        on_simulation_thread([] { Python::shutdown(); });
        py::gil_scoped_release nogil;
        simulation_thread().stop();
    });
}
