// Plane impact responses: checks of the per-impact waveforms, the nearest
// response to a pitch position, and configuration from a response file.
#include "Tarvel/Gen/PlaneImpactResponse.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/ImpactResponse.h"
#include "Tarvel/NamedFactory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Tarvel {

namespace {

[[noreturn]] void invalid(const PlaneResponseData& data, const std::string& problem)
{
    TARVEL_THROW(ValueError() << errmsg{
                     fmt::format("plane response of plane {}: {}", data.plane_ident, problem)});
}

bool nearly(double a, double b)
{
    return std::abs(a - b) <= 1e-6 * std::max(std::abs(a), std::abs(b));
}

}  // namespace

void derive_nwires(PlaneResponseData& data)
{
    if (data.nwires != 0 || !(data.pitch > 0) || !(data.impact > 0) || data.waveforms.empty())
        return;
    data.nwires = int(std::lround((data.waveforms.size() - 1) * data.impact / data.pitch));
}

void validate(const PlaneResponseData& data)
{
    if (!(data.pitch > 0)) invalid(data, fmt::format("pitch must be positive, got {}", data.pitch));
    if (!(data.impact > 0))
        invalid(data, fmt::format("impact must be positive, got {}", data.impact));
    if (!(data.tick > 0)) invalid(data, fmt::format("tick must be positive, got {}", data.tick));
    // Impact positions must fall on the wire centres and on the half-pitch boundaries.
    const double per_pitch = data.pitch / data.impact;
    if (!nearly(per_pitch, std::round(per_pitch))) {
        invalid(data,
                fmt::format("impact {} does not divide the pitch {}", data.impact, data.pitch));
    }
    const std::size_t n = data.waveforms.size();
    if (n % 2 == 0) {
        invalid(data, fmt::format(
                          "needs an odd number of waveforms (one per impact position), got {}", n));
    }
    const std::size_t len = data.waveforms.front().size();
    if (len == 0) invalid(data, "waveforms have no samples");
    for (std::size_t k = 1; k < n; ++k) {
        if (data.waveforms[k].size() != len) {
            invalid(data, fmt::format("waveform {} has {} samples, waveform 0 has {}", k,
                                      data.waveforms[k].size(), len));
        }
    }
    if (data.nwires < 1 || data.nwires % 2 == 0) {
        invalid(data, fmt::format("nwires must be odd and positive, got {}", data.nwires));
    }
    const double span = (n - 1) * data.impact;
    if (!nearly(span, data.nwires * data.pitch)) {
        invalid(data,
                fmt::format("{} impact positions {} apart span {}, not nwires * pitch = {} * {}", n,
                            data.impact, span, data.nwires, data.pitch));
    }
}

PlaneImpactResponse::PlaneImpactResponse() = default;

PlaneImpactResponse::PlaneImpactResponse(PlaneResponseData data) : m_data(std::move(data))
{
    derive_nwires(m_data);
    validate(m_data);
    build();
}

void PlaneImpactResponse::build()
{
    float peak = 0;
    for (const auto& wave : m_data.waveforms) {
        for (float v : wave) peak = std::max(peak, std::abs(v));
    }
    const float floor = float(pad_fraction) * peak;
    m_responses.clear();
    for (std::size_t k = 0; k < m_data.waveforms.size(); ++k) {
        const auto& wave = m_data.waveforms[k];
        const auto last = std::find_if(wave.rbegin(), wave.rend(),
                                       [floor](float v) { return std::abs(v) > floor; });
        const int pad = int(wave.rend() - last);
        m_responses.push_back(std::make_shared<ImpactResponse>(int(k), wave, pad));
    }
}

int PlaneImpactResponse::nbins() const
{
    return m_data.waveforms.empty() ? 0 : int(m_data.waveforms.front().size());
}

IImpactResponse::pointer PlaneImpactResponse::closest(double relpitch) const
{
    const int n = int(m_responses.size());
    if (n == 0) return nullptr;
    // Fractional index of relpitch among the positions (k - (n - 1) / 2) * impact.
    const double k = relpitch / m_data.impact + 0.5 * (n - 1);
    if (!(k >= -0.5 && k <= n - 0.5)) return nullptr;
    return m_responses[std::clamp(int(std::lround(k)), 0, n - 1)];
}

Configuration PlaneImpactResponse::default_configuration() const
{
    Configuration cfg;
    cfg["filename"] = m_filename;
    cfg["plane"] = m_data.plane_ident;
    cfg["tick"] = m_data.tick;
    cfg["nticks"] = m_nticks;
    return cfg;
}

void PlaneImpactResponse::configure(const Configuration& cfg)
{
    const std::string filename = get<std::string>(cfg, "filename", m_filename);
    const int plane = get<int>(cfg, "plane", m_data.plane_ident);
    const double tick = get<double>(cfg, "tick", 0.0);
    const int nticks = get<int>(cfg, "nticks", m_nticks);
    if (filename.empty()) {
        TARVEL_THROW(
            ValueError() << errmsg{"PlaneImpactResponse: \"filename\" must name a response file"});
    }
    if (nticks < 0) {
        TARVEL_THROW(
            ValueError() << errmsg{fmt::format("PlaneImpactResponse: \"nticks\" must not be "
                                               "negative, got {}",
                                               nticks)});
    }

    auto planes = load_plane_responses(filename);
    auto it = std::find_if(planes.begin(), planes.end(),
                           [plane](const PlaneResponseData& d) { return d.plane_ident == plane; });
    if (it == planes.end()) {
        TARVEL_THROW(
            ValueError() << errmsg{fmt::format("PlaneImpactResponse: response file {} has no "
                                               "plane {}",
                                               filename, plane)});
    }
    PlaneResponseData data = std::move(*it);
    if (tick > 0 && !nearly(tick, data.tick)) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format(
                         "PlaneImpactResponse: \"tick\" {} differs from the tick {} of plane {} in "
                         "response file {} (responses are not resampled)",
                         tick, data.tick, plane, filename)});
    }
    if (nticks > 0) {
        for (auto& wave : data.waveforms) wave.resize(nticks, 0.0f);
    }

    PlaneImpactResponse built(std::move(data));
    m_data = std::move(built.m_data);
    m_responses = std::move(built.m_responses);
    m_filename = filename;
    m_nticks = nticks;
}

}  // namespace Tarvel

TARVEL_FACTORY(PlaneImpactResponse, Tarvel::PlaneImpactResponse, Tarvel::IPlaneImpactResponse,
               Tarvel::IConfigurable)
