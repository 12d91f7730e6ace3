// Fuzz target: the bytes as JSON, the settings of a fresh "NpzFrameSink"
// (its "filename" always replaced by a file of a scratch folder), which then
// takes frames of every kind it meets: millivolts with truth reaching past
// the frame and a sample of 1e30, ADC counts a Digitizer made (carrying its
// baselines), and counts without baselines. Each frame is written or refused
// with a clear error; the file of a completed stream reads back with the
// arrays of every frame written. The anode "AnodePlane:fuzz" exists.
#include "FuzzSupport.h"

#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"
#include "Tarvel/Gen/Digitizer.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/Gen/NpzFrameSink.h"

#include <cstdlib>
#include <memory>
#include <vector>

using namespace Tarvel;

namespace {

// One face of three planes of 4 wires: channels 0-11.
constexpr int nchannels = 12;
const char* anode_config = R"({"faces": [{"sensitive": [[0, -50, -50], [100, 50, 50]], "response_plane": 10,
  "planes": [{"pitch": 5, "nwires": 4, "x": 3}, {"pitch": 5, "nwires": 4, "x": 2}, {"pitch": 5, "nwires": 4, "x": 1}]}]})";

std::vector<IFrame::pointer> frames()
{
    auto truth = std::make_shared<IFrame::Truth>(IFrame::Truth{{0, -3, 5.0f}, {1, 2, 10.0f}, {9, 4000, 2.5f}});
    const ITrace::vector mv{std::make_shared<SimpleTrace>(1, 0, ITrace::ChargeSequence{0.5f, -2.0f, 1e30f}),
                            std::make_shared<SimpleTrace>(7, -2, ITrace::ChargeSequence{3, 4, 5, 6})};
    const auto signal = std::make_shared<SimpleFrame>(0, 0.0, mv, 500.0, IFrame::ChannelMaskMap{}, truth);

    Digitizer digitizer;
    digitizer.configure(parse_json(R"({"anode": "AnodePlane:fuzz", "nticks": 6})"));
    IFrame::pointer counts;
    digitizer(std::make_shared<SimpleFrame>(1, 0.0, ITrace::vector{mv[1]}, 500.0), counts);

    ITrace::vector unmarked;
    for (int ch = 0; ch < nchannels; ++ch) {
        unmarked.push_back(std::make_shared<SimpleTrace>(ch, 0, ITrace::ChargeSequence{400, 420, 30000}));
    }
    IFrame::ChannelMaskMap digitized;
    digitized[Digitizer::digitized_mask][0] = {{0, 3}};
    return {signal, counts, std::make_shared<SimpleFrame>(2, 0.0, unmarked, 500.0, digitized)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tarvel_fuzz::quiet_logs();
    PluginManager::instance().add("TarvelGen");
    Factory::lookup<IConfigurable>("AnodePlane", "fuzz")->configure(parse_json(anode_config));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tarvel_fuzz::ScratchDir scratch;
    static const std::vector<IFrame::pointer> inputs = frames();
    const std::string path = scratch.path() + "/frames.npz";
    tarvel_fuzz::allow_clear_errors([&] {
        Configuration cfg = parse_json(std::string(reinterpret_cast<const char*>(data), size), "fuzz input");
        if (!cfg.isObject()) return;
        // Without an anode a frame's rows are its traces' channels, so "nticks"
        // alone sets its size, up to the 2^31 samples any array may hold: more
        // memory than the fuzzer gives a run, for nothing the settings' checks
        // would not meet at a small size.
        if (cfg["nticks"].isNumeric() && cfg["nticks"].asDouble() > 1e6) return;
        cfg["filename"] = path;
        NpzFrameSink sink;
        sink.configure(cfg);
        to_json(sink.default_configuration());
        std::vector<int> written;
        for (const auto& frame : inputs) {
            tarvel_fuzz::allow_clear_errors([&] {
                sink(frame);
                written.push_back(frame->ident());
            });
        }
        sink(nullptr);
        Npz::Reader reader(path);
        for (const int n : written) {
            if (!reader.has("channels_" + std::to_string(n))) std::abort();
        }
        for (const auto& name : reader.names()) reader.read(name);
    });
    return 0;
}
