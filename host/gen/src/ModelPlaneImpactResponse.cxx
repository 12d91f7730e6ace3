#include "Tarvel/Gen/ModelPlaneImpactResponse.h"

#include "Tarvel/Avx2Clones.h"
#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Gen/ColdElecResponse.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/ParallelErrors.h"
#include "Tarvel/Gen/ResponseCache.h"
#include "Tarvel/Units.h"
#include "Tarvel/Gen/WireFieldModel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace Tarvel {

namespace {

constexpr int nreadout = 3;
// Part of every disk cache key: raise it whenever a change of this model or of
// the field calculation changes what the same settings compute.
constexpr int model_revision = 1;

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

// Paths do not depend on the plane or the electronics: solve them once per geometry.
std::shared_ptr<const WireFieldSolution> field_solution(const Configuration& cfg)
{
    Configuration key = cfg;
    for (const char* k : {"plane", "nticks", "gain", "shaping"}) key.removeMember(k);
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const WireFieldSolution>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto& entry = cache[to_json(key, false)];
    if (!entry) entry = std::make_shared<const WireFieldSolution>(geometry_of(cfg));
    return entry;
}

// Shaped voltage at each tick of each charge per fine sample (impulses at the
// sample centres), in millivolts per electron. The electronics response at a
// tick is the same for every sequence, so it is evaluated once per tick and
// sample for all of them. Ticks are independent and spread over the threads;
// each tick's sums run over the samples in order, so the result does not
// depend on the number of threads.
std::vector<realseq_t> shape(const std::vector<const std::vector<double>*>& charges, double period,
                             double tick, int nticks, const ColdElecResponse& elec)
{
    std::size_t longest = 0;
    for (const auto* q : charges) longest = std::max(longest, q->size());
    std::vector<realseq_t> waves(charges.size(), realseq_t(nticks, 0.0f));
    ParallelErrors errors;
#pragma omp parallel
    {
        std::vector<double> h;  // response at this tick to each sample's impulse
        errors.run([&] { h.resize(longest); });
        // Later ticks sum over more samples: hand them out in small chunks.
        // Neighbouring ticks of a waveform may be written by different
        // threads, but each write follows a sum over hundreds of samples.
#pragma omp for schedule(dynamic, 2)
        for (int k = 0; k < nticks; ++k) {
            if (h.size() < longest) continue;  // this thread could not have its buffer
            const double t = k * tick;
            std::size_t nb = 0;
            for (; nb < longest && (nb + 0.5) * period < t; ++nb) h[nb] = elec(t - (nb + 0.5) * period);
            for (std::size_t i = 0; i < charges.size(); ++i) {
                const double* q = charges[i]->data();
                const std::size_t n = std::min(nb, charges[i]->size());
                double sum = 0;
                for (std::size_t b = 0; b < n; ++b) sum += q[b] * h[b];
                waves[i][k] = float(sum / units::mV);
            }
        }
    }
    errors.rethrow();
    return waves;
}

// Impact cell and wire offset whose path makes up one half of the response at
// impact position jc + 1/2 (in impact cells from the central wire).
std::pair<int, int> cell_of(int jc)
{
    const int s = int(std::lround((jc + 0.5) / field_cells_per_pitch));
    return {jc + field_cells_per_pitch / 2 - field_cells_per_pitch * s, -s};
}

// What turns a configuration's field solution into a readout plane's
// waveforms: the plane among the geometry's, the electronics and the ticks.
struct Shaping {
    explicit Shaping(const Configuration& cfg)
        : plane(get<int>(cfg, "plane")), geometry_plane(readout_plane(cfg, plane)),
          solution(field_solution(cfg)),
          elec(get<double>(cfg, "gain") * units::eplus, get<double>(cfg, "shaping")),
          tick(get<double>(cfg, "tick")), given(get<int>(cfg, "nticks"))
    {
        const FieldResponses& fr = solution->responses();
        const std::size_t nsamples = fr.cells.front().front().front().size();
        ticks = given > 0 ? given : std::ceil((nsamples * fr.period + 6 * elec.peaking()) / tick);
    }

    /// The index among the geometry's planes of readout plane `plane`.
    static int readout_plane(const Configuration& cfg, int plane)
    {
        const int ngeom = int(cfg["biases"].size());
        const int readout = std::min(nreadout, ngeom);
        if (plane < 0 || plane >= readout) {
            TARVEL_THROW(ValueError() << errmsg{"ModelPlaneImpactResponse: \"plane\" must be a readout "
                                                "plane index from 0 to " + std::to_string(readout - 1) +
                                                ", got " + std::to_string(plane)});
        }
        return ngeom - readout + plane;
    }

    int plane, geometry_plane;
    std::shared_ptr<const WireFieldSolution> solution;
    ColdElecResponse elec;
    double tick;
    int given;
    double ticks = 0;  ///< waveform length
};

// The responses to charge created at one height: per (cell, wire offset) the
// path's charge from its crossing of the height on, shaped with the time zero
// at the crossing, computed when first asked for; per impact position the
// mean of its two cells' waveforms, as the plane's own responses are made.
/// Add field samples q from `first` on, shaped, to the ticks of `sum`: sample
/// b reaches tick t through the electronics at t oversample - (b - first)
/// periods, from the first tick t0 on that is not before it, at phase
/// t0 oversample - (b - first) of `phases` (phases[j][u]: the electronics
/// j + u oversample periods after the first sample). Each tick sums its
/// samples in order; the ticks a sample reaches are updated side by side.
/// Most of created charge's time: compiled for AVX2 beside any x86-64.
TARVEL_AVX2_CLONES void shape_samples(const std::vector<double>& q, std::size_t first,
                                         const std::vector<std::vector<double>>& phases, std::size_t oversample,
                                         std::vector<double>& sum)
{
    const std::size_t nticks = sum.size();
    for (std::size_t b = first; b < q.size(); ++b) {
        const double qb = q[b];
        if (qb == 0) continue;  // after the path's end, or where the potential does not change
        const std::size_t d = b - first;
        const std::size_t t0 = (d + oversample - 1) / oversample;
        if (t0 >= nticks) break;
        const std::vector<double>& kernel = phases[t0 * oversample - d];
        const std::size_t n = std::min(kernel.size(), nticks - t0);
        double* out = sum.data() + t0;
        const double* k = kernel.data();
        for (std::size_t u = 0; u < n; ++u) out[u] += qb * k[u];
    }
}

class CreatedModelResponses : public ICreatedImpactResponses {
public:
    CreatedModelResponses(std::shared_ptr<const Shaping> shaping, const PlaneResponseData& data, double height)
        : m_shaping(std::move(shaping)), m_height(height), m_nticks(std::size_t(data.waveforms.front().size())),
          m_npositions(int(data.waveforms.size())), m_impact(data.impact),
          m_oversample(std::size_t(std::lround(m_shaping->tick / m_shaping->solution->responses().period)))
    {
    }

    const realseq_t& closest(double relpitch) override
    {
        static const realseq_t none;
        const double k = relpitch / m_impact + 0.5 * (m_npositions - 1);
        if (!(k >= -0.5 && k <= m_npositions - 0.5)) return none;
        const int index = std::clamp(int(std::lround(k)), 0, m_npositions - 1);
        auto& wave = m_positions[index];
        if (!wave.empty()) return wave;
        const int j = index - (m_npositions - 1) / 2;
        wave.assign(m_nticks, 0.0f);
        for (int jc : {j - 1, j}) {
            const realseq_t& w = cell_wave(cell_of(jc));
            for (std::size_t t = 0; t < m_nticks; ++t) wave[t] += 0.5f * w[t];
        }
        return wave;
    }

private:
    struct Cell {
        WireFieldSolution::Crossing crossing;
        std::size_t first_sample = 0;
        /// The electronics at i periods after the crossing's sample, by
        /// phase: phases[j][u] at i = j + u oversample.
        std::vector<std::vector<double>> phases;
    };

    const Cell& cell(int c)
    {
        auto& found = m_cells[c];
        if (found) return *found;
        auto made = std::make_unique<Cell>();
        made->crossing = m_shaping->solution->crossing(c, m_height);
        const double period = m_shaping->solution->responses().period;
        made->first_sample = std::size_t(std::floor(made->crossing.time / period));
        // Sample b's charge, at its middle (b + 1/2) period on the path, is
        // seen at tick t after the crossing through the electronics at
        // t tick + crossing - (b + 1/2) period: with i = t oversample + first
        // - b, at i period + (crossing - first period) - period / 2.
        const double phase = made->crossing.time - double(made->first_sample) * period - 0.5 * period;
        // The electronics' tail below 1e-12 of its peak adds nothing a float
        // can hold: the kernel ends there, so that a tick sums over the
        // samples the electronics still sees.
        const std::size_t longest = (m_nticks - 1) * m_oversample + 1;
        const double peak = m_shaping->elec(m_shaping->elec.peaking());
        made->phases.resize(m_oversample);
        for (std::size_t i = 0; i < longest; ++i) {
            const double t = double(i) * period + phase;
            const double h = m_shaping->elec(t);
            if (t > m_shaping->elec.peaking() && std::abs(h) <= 1e-12 * std::abs(peak)) break;
            made->phases[i % m_oversample].push_back(h);
        }
        found = std::move(made);
        return *found;
    }

    const realseq_t& cell_wave(std::pair<int, int> key)
    {
        auto& wave = m_cell_waves[key];
        if (!wave.empty()) return wave;
        const Cell& c = cell(key.first);
        const std::vector<double> q =
            m_shaping->solution->charge_after(m_shaping->geometry_plane, key.first, key.second, c.crossing);
        std::vector<double> sum(m_nticks, 0.0);
        shape_samples(q, c.first_sample, c.phases, m_oversample, sum);
        wave.assign(m_nticks, 0.0f);
        for (std::size_t t = 0; t < m_nticks; ++t) wave[t] = float(sum[t] / units::mV);
        return wave;
    }

    std::shared_ptr<const Shaping> m_shaping;
    double m_height;
    std::size_t m_nticks;
    int m_npositions;
    double m_impact;
    std::size_t m_oversample;  // samples per tick
    std::map<int, realseq_t> m_positions;
    std::map<int, std::unique_ptr<Cell>> m_cells;
    std::map<std::pair<int, int>, realseq_t> m_cell_waves;
};

}  // namespace

PlaneResponseData model_plane_response(const Configuration& user)
{
    Configuration cfg = defaults();
    for (const auto& key : user.getMemberNames()) cfg[key] = user[key];
    const Shaping shaping(cfg);
    const FieldResponses* fr = &shaping.solution->responses();
    const ColdElecResponse& elec = shaping.elec;
    const double tick = shaping.tick;
    const int plane = shaping.plane;
    const int given = shaping.given;
    const double ticks = shaping.ticks;

    const auto& cells = fr->cells[std::size_t(shaping.geometry_plane)];
    const int shift = fr->nneighbours + 1;

    PlaneResponseData data;
    data.plane_ident = plane;
    data.pitch = get<double>(cfg, "pitch");
    data.impact = data.pitch / field_cells_per_pitch;
    data.tick = tick;
    data.nwires = 2 * fr->nneighbours + 1;
    require_array_size("ModelPlaneImpactResponse", "the impact responses",
                       {{double(data.nwires * field_cells_per_pitch + 1), "impact positions (\"nneighbours\")"},
                        {ticks, given > 0 ? "\"nticks\""
                                          : fmt::format("ticks of {:g} ns (\"tick\") over the response", tick)}});
    const int nticks = int(ticks);
    // Position j * impact lies between the middles of two impact cells: take the
    // mean of their paths. The cell whose middle is at (jc + 0.5) * impact is
    // the path of cell jc + 5 - 10 s relative to the wire s pitches away.
    const int half = data.nwires * field_cells_per_pitch / 2;
    std::map<std::pair<int, int>, std::size_t> index;  // (cell, offset) -> shaped waveform
    std::vector<const std::vector<double>*> charges;
    for (int jc = -half - 1; jc <= half; ++jc) {
        const auto key = cell_of(jc);
        if (index.emplace(key, charges.size()).second) {
            charges.push_back(&cells[key.first][key.second + shift]);
        }
    }
    const std::vector<realseq_t> shaped = shape(charges, fr->period, tick, nticks, elec);
    for (int j = -half; j <= half; ++j) {
        realseq_t wave(nticks, 0.0f);
        for (int jc : {j - 1, j}) {
            const realseq_t& w = shaped[index.at(cell_of(jc))];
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
    // Every setting enters the responses, so all of them make the key.
    Configuration key = merged;
    key["model_revision"] = model_revision;
    const std::string who = "ModelPlaneImpactResponse plane " + to_json(merged["plane"], false);
    m_response = cached_plane_response(key, who, [&] { return model_plane_response(merged); });
    m_cfg = merged;
    std::lock_guard<std::mutex> lock(m_shaping_mutex);
    m_shaping.reset();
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
double ModelPlaneImpactResponse::start() const
{
    response();  // refuses an unconfigured response like every other accessor
    return get<double>(m_cfg, "start");
}
double ModelPlaneImpactResponse::gap() const
{
    response();  // as start()
    return get<double>(m_cfg, "gap");
}
const PlaneResponseData& ModelPlaneImpactResponse::data() const { return response().data(); }

namespace {

std::shared_ptr<const Shaping> shaping_of(const Configuration& cfg, std::mutex& mutex,
                                          std::shared_ptr<const void>& made)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!made) made = std::make_shared<const Shaping>(cfg);
    return std::static_pointer_cast<const Shaping>(made);
}

}  // namespace

std::unique_ptr<ICreatedImpactResponses> ModelPlaneImpactResponse::created_at(double height) const
{
    const PlaneResponseData& waveforms = data();
    return std::make_unique<CreatedModelResponses>(shaping_of(m_cfg, m_shaping_mutex, m_shaping), waveforms,
                                                   height);
}

std::shared_ptr<const WireFieldSolution> ModelPlaneImpactResponse::field_solution() const
{
    response();  // as start()
    return shaping_of(m_cfg, m_shaping_mutex, m_shaping)->solution;
}

}  // namespace Tarvel

TARVEL_FACTORY(ModelPlaneImpactResponse, Tarvel::ModelPlaneImpactResponse,
               Tarvel::IPlaneImpactResponse, Tarvel::IConfigurable)
