// An outside program: loads the installed plugins by name, makes the detector
// with the host components, and simulates one frame of a few depos.
#include "Tarvel/Gen/PlaneImpactResponse.h"
#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoFramer.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/ITerminal.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

using namespace Tarvel;

namespace {

// Shared by the wire planes, the responses and the readout time so that these agree: pitch /
// impact is 10 steps, and 200 ticks make a readout of 100000.
constexpr double pitch = 5.0, impact = 0.5, tick = 500.0;

template <class I>
std::shared_ptr<I> configured(const std::string& tn, const Configuration& cfg)
{
    auto obj = Factory::lookup_tn<I>(tn);
    Factory::find_tn<IConfigurable>(tn)->configure(cfg);
    return obj;
}

// One face of three 40-wire planes, the depos drifting toward -x.
Configuration anode_config()
{
    Configuration face;
    face["response_plane"] = 100.0;
    // Two opposite corners of a box, (1000, 100, 100) and (15, -100, -100). Its low x of 15 is
    // where plane 0 lies.
    for (double corner : {1.0, -1.0}) {
        Configuration point(Json::arrayValue);
        point.append(corner > 0 ? 1000.0 : 15.0);
        point.append(corner * 100.0);
        point.append(corner * 100.0);
        face["sensitive"].append(point);
    }
    for (int p = 0; p < 3; ++p) {
        Configuration plane;
        // The angles come out as 0.6, 0 and -0.6, and x below as 15, 10 and 5, so charge drifting
        // toward -x meets plane 0 first. Forty wires at this pitch span 200, the width of the box.
        plane["angle"] = (1 - p) * 0.6;
        plane["pitch"] = pitch;
        plane["nwires"] = 40;
        plane["x"] = (3 - p) * pitch;
        face["planes"].append(plane);
    }
    Configuration cfg;
    cfg["faces"].append(face);
    return cfg;
}

// A unipolar pulse on the wire under the charge, nothing on its neighbours.
std::string write_responses(const std::string& path)
{
    std::vector<PlaneResponseData> planes;
    for (int p = 0; p < 3; ++p) {
        PlaneResponseData data{p, pitch, impact, tick, 1, {}};
        // Both ends are included, which gives 11 waveforms for the 10 steps.
        for (int k = 0; k <= int(pitch / impact); ++k) {
            realseq_t wave(64);
            // A Gaussian peaking at 1 on sample 16 with a sigma of 3 samples; sample 19 holds
            // about 0.61. It is the same for every k.
            for (int t = 0; t < 64; ++t) wave[t] = float(std::exp(-0.5 * std::pow((t - 16) / 3.0, 2)));
            data.waveforms.push_back(wave);
        }
        planes.push_back(data);
    }
    save_plane_responses(path, planes);
    return path;
}

}  // namespace

// The exit status is 0 only when the frame holds at least one trace; an empty result or a standard
// exception gives 1 and a line on stderr. The optional argument is the directory that receives
// responses.json.
int main(int argc, char** argv)
{
    try {
        const std::string dir = argc > 1 ? argv[1] : ".";
        PluginManager::instance().add("TarvelGen");
        PluginManager::instance().add("TarvelDuvIdoriv");
        // Has to exist before the depo transform is configured, which throws when no Kokkos
        // runtime is running. The pointer is kept for the finalize() call below.
        auto kokkos = Factory::lookup_tn<ITerminal>("KokkosEnv");

        // The returned pointer is dropped because later configurations refer to the plane by this
        // name; the string in sim["anode"] must match it.
        configured<IAnodePlane>("AnodePlane:a", anode_config());
        const std::string file = write_responses(dir + "/responses.json");
        Configuration sim;
        sim["anode"] = "AnodePlane:a";
        for (const char* plane : {"u", "v", "w"}) {
            Configuration cfg;
            cfg["filename"] = file;
            // The index is the number of names appended so far, giving u 0, v 1 and w 2, so the
            // append must stay after this line.
            cfg["plane"] = int(sim["pirs"].size());
            configured<IPlaneImpactResponse>(std::string("PlaneImpactResponse:") + plane, cfg);
            sim["pirs"].append(std::string("PlaneImpactResponse:") + plane);
        }
        sim["readout_time"] = 200 * tick;
        // Configured last, since sim names the anode and the three responses set up above.
        auto framer = configured<IDepoFramer>("DuvIdorivDepoTransform", sim);

        IDepo::vector depos;
        for (int i = 0; i < 5; ++i) {
            // Times run from 20000 to 40000, inside the readout of 100000, and the points lie
            // within the sensitive box at x = 200.
            depos.push_back(std::make_shared<SimpleDepo>(20000.0 + 5000 * i, Point(200, 10.0 * i - 20, 5.0 * i), -5000.0));
        }
        IFrame::pointer frame;
        (*framer)(std::make_shared<SimpleDepoSet>(0, depos), frame);
        // The frame is read after the runtime has stopped, so it must not depend on Kokkos memory.
        kokkos->finalize();
        if (!frame || frame->traces()->empty()) {
            std::fprintf(stderr, "consumer: the frame has no traces\n");
            return 1;
        }
        std::printf("consumer: frame %d with %zu traces\n", frame->ident(), frame->traces()->size());
        return 0;
    }
    catch (const std::exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
