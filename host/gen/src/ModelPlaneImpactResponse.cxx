#include "Tarvel/Gen/ModelPlaneImpactResponse.h"

#include "Tarvel/Gen/ColdElecResponse.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Units.h"
#include "Tarvel/Gen/WireFieldModel.h"

#include <cmath>
#include <map>
#include <mutex>

namespace Tarvel {

namespace {

constexpr int nreadout = 3;

Configuration defaults()
{
    using namespace units;
    Configuration cfg;
    cfg["plane"] = 0;
    cfg["pitch"] = 4.7 * mm;
    cfg["gap"] = 4.7 * mm;
    cfg["mesh_gap"] = 4.7 * mm;
    cfg["radius"] = 0.075 * mm;
    for (double v : {-665.0, -370.0, 0.0, 820.0}) cfg["biases"].append(v * V);
    cfg["drift_field"] = 500 * V / cm;
    cfg["temperature"] = 87.0;
    cfg["start"] = 100 * mm;
    cfg["nneighbours"] = 10;
    cfg["tick"] = 0.5 * us;
    cfg["oversample"] = 10;
    cfg["nticks"] = 0;
    cfg["gain"] = 14 * mV / fC;
    cfg["shaping"] = 2 * us;
    return cfg;
}

WireGeometry geometry_of(const Configuration& cfg)
{
    WireGeometry g;
    const Configuration biases = cfg["biases"];
    if (!biases.isArray() || biases.size() < 1) {
        TARVEL_THROW(ValueError() << errmsg{"ModelPlaneImpactResponse: \"biases\" must be a "
                                            "non-empty array of voltages, got " + to_json(biases, false)});
    }
    const double gap = get<double>(cfg, "gap");
    const int n = int(biases.size());
    for (int k = 0; k < n; ++k) {
        g.planes.push_back({(n - 1 - k) * gap, convert<double>(biases[k], "biases")});
    }
    g.pitch = get<double>(cfg, "pitch");
    g.radius = get<double>(cfg, "radius");
    g.mesh_y = -get<double>(cfg, "mesh_gap");
    g.drift_field = get<double>(cfg, "drift_field");
    g.temperature = get<double>(cfg, "temperature");
    g.start = get<double>(cfg, "start");
    g.nneighbours = get<int>(cfg, "nneighbours");
    const int oversample = get<int>(cfg, "oversample");
    if (oversample < 1) {
        TARVEL_THROW(ValueError() << errmsg{"ModelPlaneImpactResponse: \"oversample\" must be "
                                            "at least 1, got " + std::to_string(oversample)});
    }
    g.period = get<double>(cfg, "tick") / oversample;
    return g;
}

// Paths do not depend on the plane or the electronics: compute them once per geometry.
std::shared_ptr<const FieldResponses> field_responses(const Configuration& cfg)
{
    Configuration key = cfg;
    for (const char* k : {"plane", "nticks", "gain", "shaping"}) key.removeMember(k);
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const FieldResponses>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto& entry = cache[to_json(key, false)];
    if (!entry) entry = std::make_shared<const FieldResponses>(compute_field_responses(geometry_of(cfg)));
    return entry;
}

// Shaped voltage at each tick of the charge per fine sample (impulses at the
// sample centres), in millivolts per electron.
realseq_t shape(const std::vector<double>& charge, double period, double tick, int nticks,
                const ColdElecResponse& elec)
{
    realseq_t wave(nticks, 0.0f);
    for (int k = 0; k < nticks; ++k) {
        double sum = 0;
        const double t = k * tick;
        for (std::size_t b = 0; b < charge.size() && (b + 0.5) * period < t; ++b) {
            sum += charge[b] * elec(t - (b + 0.5) * period);
        }
        wave[k] = float(sum / units::mV);
    }
    return wave;
}

}  // namespace

PlaneResponseData model_plane_response(const Configuration& user)
{
    Configuration cfg = defaults();
    for (const auto& key : user.getMemberNames()) cfg[key] = user[key];
    const int plane = get<int>(cfg, "plane");
    const int ngeom = int(cfg["biases"].size());
    const int readout = std::min(nreadout, ngeom);
    if (plane < 0 || plane >= readout) {
        TARVEL_THROW(ValueError() << errmsg{"ModelPlaneImpactResponse: \"plane\" must be a readout "
                                            "plane index from 0 to " + std::to_string(readout - 1) +
                                            ", got " + std::to_string(plane)});
    }
    const auto fr = field_responses(cfg);
    const ColdElecResponse elec(get<double>(cfg, "gain") * units::eplus, get<double>(cfg, "shaping"));
    const double tick = get<double>(cfg, "tick");
    const std::size_t nsamples = fr->cells.front().front().front().size();
    int nticks = get<int>(cfg, "nticks");
    if (nticks <= 0) nticks = int(std::ceil((nsamples * fr->period + 6 * elec.peaking()) / tick));

    const auto& cells = fr->cells[ngeom - readout + plane];
    const int shift = fr->nneighbours + 1;
    std::map<std::pair<int, int>, realseq_t> shaped;  // (cell, offset) -> waveform
    auto cell_wave = [&](int cell, int offset) -> const realseq_t& {
        auto& w = shaped[{cell, offset}];
        if (w.empty()) w = shape(cells[cell][offset + shift], fr->period, tick, nticks, elec);
        return w;
    };

    PlaneResponseData data;
    data.plane_ident = plane;
    data.pitch = get<double>(cfg, "pitch");
    data.impact = data.pitch / field_cells_per_pitch;
    data.tick = tick;
    data.nwires = 2 * fr->nneighbours + 1;
    // Position j * impact lies between the middles of two impact cells: take the
    // mean of their paths. The cell whose middle is at (jc + 0.5) * impact is
    // the path of cell jc + 5 - 10 s relative to the wire s pitches away.
    const int half = data.nwires * field_cells_per_pitch / 2;
    for (int j = -half; j <= half; ++j) {
        realseq_t wave(nticks, 0.0f);
        for (int jc : {j - 1, j}) {
            const int s = int(std::lround((jc + 0.5) / field_cells_per_pitch));
            const int cell = jc + field_cells_per_pitch / 2 - field_cells_per_pitch * s;
            const realseq_t& w = cell_wave(cell, -s);
            for (int k = 0; k < nticks; ++k) wave[k] += 0.5f * w[k];
        }
        data.waveforms.push_back(std::move(wave));
    }
    return data;
}

ModelPlaneImpactResponse::ModelPlaneImpactResponse() : m_cfg(defaults()) {}

Configuration ModelPlaneImpactResponse::default_configuration() const { return m_cfg; }

void ModelPlaneImpactResponse::configure(const Configuration& cfg)
{
    Configuration merged = m_cfg;
    for (const auto& key : cfg.getMemberNames()) merged[key] = cfg[key];
    m_response = std::make_shared<PlaneImpactResponse>(model_plane_response(merged));
    m_cfg = merged;
}

const PlaneImpactResponse& ModelPlaneImpactResponse::response() const
{
    if (!m_response) {
        TARVEL_THROW(RuntimeError() << errmsg{"ModelPlaneImpactResponse used before configure()"});
    }
    return *m_response;
}

IImpactResponse::pointer ModelPlaneImpactResponse::closest(double relpitch) const
{
    return response().closest(relpitch);
}
int ModelPlaneImpactResponse::plane_ident() const { return response().plane_ident(); }
double ModelPlaneImpactResponse::pitch() const { return response().pitch(); }
double ModelPlaneImpactResponse::impact() const { return response().impact(); }
int ModelPlaneImpactResponse::nwires() const { return response().nwires(); }
int ModelPlaneImpactResponse::nbins() const { return response().nbins(); }
double ModelPlaneImpactResponse::tick() const { return response().tick(); }
const PlaneResponseData& ModelPlaneImpactResponse::data() const { return response().data(); }

}  // namespace Tarvel

TARVEL_FACTORY(ModelPlaneImpactResponse, Tarvel::ModelPlaneImpactResponse,
               Tarvel::IPlaneImpactResponse, Tarvel::IConfigurable)
