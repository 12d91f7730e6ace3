// Plane impact responses: checks of the per-impact waveforms (their layout,
// mirror symmetry and boundary weights), the nearest response to a pitch
// position, and configuration from a response file.
#include "Tarvel/Gen/PlaneImpactResponse.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/ImpactResponse.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Units.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace Tarvel {

namespace {

// Callers depend on this not returning: validate() goes straight on to divide by, or index with,
// the value it has just checked.
[[noreturn]] void invalid(const PlaneResponseData& data, const std::string& problem)
{
    TARVEL_THROW(ValueError() << errmsg{
                     fmt::format("plane response of plane {}: {}", data.plane_ident, problem)});
}

// Relative comparison, one part in a million of the larger magnitude, so it works for any unit.
// Two zeros count as equal, zero and a nonzero value never do, and a NaN on either side gives
// false.
bool nearly(double a, double b)
{
    return std::abs(a - b) <= 1e-6 * std::max(std::abs(a), std::abs(b));
}

// Gives 0 when there are no waveforms or all samples are zero; mirror_asymmetry() relies on that
// to avoid dividing by zero.
double largest_magnitude(const PlaneResponseData& data)
{
    float peak = 0;
    for (const auto& wave : data.waveforms) {
        for (float v : wave) peak = std::max(peak, std::abs(v));
    }
    return peak;
}

// Position of waveform k relative to its wire.
double position_of(const PlaneResponseData& data, std::size_t k)
{
    // The middle waveform sits on the wire: with 5 waveforms 0.3 apart, k = 2 gives 0 and k = 0
    // gives -0.6.
    return (double(k) - 0.5 * double(data.waveforms.size() - 1)) * data.impact;
}

// Sum over time of the responses of all wires to a charge at position k: the
// response of the wire d pitches away is the one at position k - d pitches.
double all_wires_sum(const PlaneResponseData& data, long k)
{
    // Rounded because the quotient of two doubles may land just under the whole number. It must
    // come out as at least 1, as the modulo below divides by it; data that passed validate() meets
    // this.
    const long per_pitch = std::lround(data.pitch / data.impact);
    const long n = long(data.waveforms.size());
    double sum = 0;
    // Starts at the lowest index with the same offset within a pitch as k. With 10 impacts per
    // pitch and 211 waveforms, k = 105 (over a wire) visits 5, 15, ..., 205, which is 21 terms,
    // while k = 110 (a boundary) visits 0, 10, ..., 210, which is 22.
    for (long j = k % per_pitch; j < n; j += per_pitch) {
        const auto& wave = data.waveforms[std::size_t(j)];
        sum += std::accumulate(wave.begin(), wave.end(), 0.0);
    }
    return sum;
}

// The tolerance is a fraction of the plane's largest magnitude, not an absolute response. The
// source text goes in front of the message and brings its own separator.
void check_symmetry(const PlaneResponseData& data, double tolerance, const std::string& source)
{
    const MirrorAsymmetry asym = mirror_asymmetry(data);
    if (asym.size <= tolerance) return;
    TARVEL_THROW(ValueError() << errmsg{fmt::format(
                     "{}plane response of plane {}: not mirror-symmetric: the responses at +{:g} "
                     "and -{:g} mm from the wire differ by up to {:.3g} of the plane's largest "
                     "magnitude, more than \"symmetry_tolerance\" {:g} (the convolution uses "
                     "the responses of one side of a wire, mirrored, for the other)",
                     source, data.plane_ident, asym.position / units::mm,
                     asym.position / units::mm, asym.size, tolerance)});
}

// Only warns, so data that collects unevenly at the boundaries is still used. Without a meaningful
// ratio it stays silent.
void check_boundaries(const PlaneResponseData& data, const std::string& source)
{
    const auto ratio = boundary_collection_ratio(data);
    if (!ratio || std::abs(*ratio - 1) <= PlaneImpactResponse::boundary_ratio_margin) return;
    Log::logger("sim")->warn(
        "{}plane response of plane {}: the wires together collect {:.2f} times as much from a "
        "charge on a cell boundary ({:g} mm from a wire) as from one over a wire, not 1: a "
        "boundary position is shared by the wires on both sides, so each of its two responses "
        "should carry half of the charge (a full response at both over-collects by about "
        "impact / pitch = {:.3g})",
        source, data.plane_ident, *ratio, 0.5 * data.pitch / units::mm, data.impact / data.pitch);
}

}  // namespace

// Compares each waveform with its mirror image and keeps the largest sample difference, as a
// fraction of the plane's peak, with the position where it occurs.
MirrorAsymmetry mirror_asymmetry(const PlaneResponseData& data)
{
    MirrorAsymmetry worst;
    const double peak = largest_magnitude(data);
    if (!(peak > 0)) return worst;
    const std::size_t n = data.waveforms.size();
    // Starting at the middle meets each mirror pair once and keeps the reported position from
    // being negative. For 5 waveforms the pairs are 2 with 2, 3 with 1 and 4 with 0.
    for (std::size_t k = n / 2; k < n; ++k) {
        const auto& a = data.waveforms[k];
        const auto& b = data.waveforms[n - 1 - k];
        // Waveforms of unequal length are compared over their common samples only, since callers
        // may pass data that has not been through validate().
        for (std::size_t t = 0; t < std::min(a.size(), b.size()); ++t) {
            const double diff = std::abs(double(a[t]) - double(b[t])) / peak;
            // Strictly greater, so among equal differences the position nearest the wire is
            // reported.
            if (diff > worst.size) worst = {diff, position_of(data, k)};
        }
    }
    return worst;
}

// Ratio of what all wires together collect from a charge on a cell boundary to what they collect
// from one over a wire. Gives no value when the layout is incomplete, the boundary lies outside
// the waveforms or the reference sum is unsuitable.
std::optional<double> boundary_collection_ratio(const PlaneResponseData& data)
{
    if (!(data.pitch > 0) || !(data.impact > 0) || data.waveforms.empty()) return std::nullopt;
    const long n = long(data.waveforms.size());
    const long centre = n / 2;
    const long boundary = centre + std::lround(0.5 * data.pitch / data.impact);
    if (boundary >= n) return std::nullopt;
    const double over_wire = all_wires_sum(data, centre);
    double magnitude = 0;
    for (float v : data.waveforms[std::size_t(centre)]) magnitude += std::abs(v);
    // A waveform whose positive and negative parts nearly cancel has a net sum too small to divide
    // by. If the central samples are 3 and -2 and the other wires add nothing, the net is 1
    // against half of 5, so there is no ratio. The test for zero covers all-zero waveforms, which
    // pass the first comparison as 0 >= 0.
    if (!(std::abs(over_wire) >= 0.5 * magnitude) || over_wire == 0) return std::nullopt;
    return all_wires_sum(data, boundary) / over_wire;
}

void derive_nwires(PlaneResponseData& data)
{
    if (data.nwires != 0 || !(data.pitch > 0) || !(data.impact > 0) || data.waveforms.empty())
        return;
    data.nwires = int(std::lround((data.waveforms.size() - 1) * data.impact / data.pitch));
}

// The order matters: pitch and impact are checked before they are divided, and the number of
// waveforms before the first one is read. A wire count of 0 is rejected, so derive_nwires() has to
// run earlier.
void validate(const PlaneResponseData& data)
{
    const auto positive = [](double v) { return v > 0 && std::isfinite(v); };
    if (!positive(data.pitch)) invalid(data, fmt::format("pitch must be positive and finite, got {}", data.pitch));
    if (!positive(data.impact)) {
        invalid(data, fmt::format("impact must be positive and finite, got {}", data.impact));
    }
    if (!positive(data.tick)) invalid(data, fmt::format("tick must be positive and finite, got {}", data.tick));
    // Impact positions must fall on the wire centres and on the half-pitch boundaries.
    const double per_pitch = data.pitch / data.impact;
    if (!nearly(per_pitch, std::round(per_pitch))) {
        invalid(data,
                fmt::format("impact {} does not divide the pitch {}", data.impact, data.pitch));
    }
    const std::size_t n = data.waveforms.size();
    // Zero is even, so this also stops an empty list before front() is called. An odd count puts
    // one waveform exactly on the wire.
    if (n % 2 == 0) {
        invalid(data, fmt::format(
                          "needs an odd number of waveforms (one per impact position), got {}", n));
    }
    const std::size_t len = data.waveforms.front().size();
    if (len == 0) invalid(data, "waveforms have no samples");
    // Non-finite samples have to be caught here, because a NaN difference compares false in
    // mirror_asymmetry() and would pass as symmetric.
    for (std::size_t k = 0; k < n; ++k) {
        const auto& wave = data.waveforms[k];
        const auto bad = std::find_if(wave.begin(), wave.end(), [](float v) { return !std::isfinite(v); });
        if (bad != wave.end()) {
            invalid(data, fmt::format("waveform {} sample {} is {}: samples must be finite", k,
                                      bad - wave.begin(), *bad));
        }
    }
    // nbins() reports the length of waveform 0 for the whole plane, so the lengths have to agree.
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
    // Together with the odd waveform and wire counts, this forces an even number of impacts per
    // pitch, which puts a position exactly on the half-pitch boundary. With 21 wires, 10 impacts
    // per pitch need 211 waveforms and pass, while 5 would need 106, an even count already
    // refused.
    if (!nearly(span, data.nwires * data.pitch)) {
        invalid(data,
                fmt::format("{} impact positions {} apart span {}, not nwires * pitch = {} * {}", n,
                            data.impact, span, data.nwires, data.pitch));
    }
}

PlaneImpactResponse::PlaneImpactResponse() = default;

PlaneImpactResponse::PlaneImpactResponse(PlaneResponseData data, double symmetry_tolerance)
    : PlaneImpactResponse(std::move(data), symmetry_tolerance, "")
{}

// The wire count is derived before validation, which needs it, and the symmetry and boundary
// checks assume a validated layout. Responses are built last, so data that fails a check yields no
// object.
PlaneImpactResponse::PlaneImpactResponse(PlaneResponseData data, double symmetry_tolerance,
                                         const std::string& source)
    : m_data(std::move(data)), m_symmetry_tolerance(symmetry_tolerance)
{
    derive_nwires(m_data);
    validate(m_data);
    check_symmetry(m_data, m_symmetry_tolerance, source);
    check_boundaries(m_data, source);
    build();
}

void PlaneImpactResponse::build()
{
    m_responses.clear();
    for (std::size_t k = 0; k < m_data.waveforms.size(); ++k) {
        const auto& wave = m_data.waveforms[k];
        // Searching backwards finds the last nonzero sample, and the distance to rend() is the
        // length up to and including it: 0, 1, 2, 0, 0 gives 3, an all-zero waveform gives 0.
        const auto last = std::find_if(wave.rbegin(), wave.rend(), [](float v) { return v != 0.0f; });
        const int pad = int(wave.rend() - last);
        m_responses.push_back(std::make_shared<ImpactResponse>(int(k), wave, pad));
    }
}

int PlaneImpactResponse::nbins() const
{
    return m_data.waveforms.empty() ? 0 : int(m_data.waveforms.front().size());
}

// Accepts positions up to half an impact beyond the outermost waveforms and returns null further
// out, or when no responses are built.
IImpactResponse::pointer PlaneImpactResponse::closest(double relpitch) const
{
    const int n = int(m_responses.size());
    if (n == 0) return nullptr;
    // Fractional index of relpitch among the positions (k - (n - 1) / 2) * impact.
    const double k = relpitch / m_data.impact + 0.5 * (n - 1);
    // The negated form also turns away NaN, before the conversion to an integer.
    if (!(k >= -0.5 && k <= n - 0.5)) return nullptr;
    // The clamp matters at the very edges: with n = 5, k = 4.5 rounds to 5 and k = -0.5 to -1,
    // both outside the array.
    return m_responses[std::clamp(int(std::lround(k)), 0, n - 1)];
}

Configuration PlaneImpactResponse::default_configuration() const
{
    Configuration cfg;
    cfg["filename"] = m_filename;
    cfg["plane"] = m_data.plane_ident;
    cfg["tick"] = m_data.tick;
    cfg["nticks"] = m_nticks;
    cfg["symmetry_tolerance"] = m_symmetry_tolerance;
    return cfg;
}

// Keys left out keep their current values, except "tick", where a missing or non-positive value
// skips the comparison with the file. A configuration that is refused leaves the previous
// responses in place, as members are assigned only at the end.
void PlaneImpactResponse::configure(const Configuration& cfg)
{
    const std::string filename = get<std::string>(cfg, "filename", m_filename);
    const int plane = get<int>(cfg, "plane", m_data.plane_ident);
    const double tick = get<double>(cfg, "tick", 0.0);
    const double symmetry_tolerance = get<double>(cfg, "symmetry_tolerance", m_symmetry_tolerance);
    if (filename.empty()) {
        TARVEL_THROW(
            ValueError() << errmsg{"PlaneImpactResponse: \"filename\" must name a response file"});
    }
    const int nticks = checked_count(cfg, "nticks", m_nticks, "PlaneImpactResponse");
    if (!(symmetry_tolerance >= 0)) {
        TARVEL_THROW(ValueError() << errmsg{
                         fmt::format("PlaneImpactResponse: \"symmetry_tolerance\" must not be "
                                     "negative, got {}",
                                     symmetry_tolerance)});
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
    // Cuts or zero-pads every waveform to the same length before the checks run, so symmetry and
    // boundary sums are judged on the samples that are kept. Zero keeps the file's length.
    if (nticks > 0) {
        for (auto& wave : data.waveforms) wave.resize(nticks, 0.0f);
    }

    // A separate object takes the new data through all checks; if its constructor throws, this one
    // is still unchanged.
    PlaneImpactResponse built(std::move(data), symmetry_tolerance,
                              "response file " + filename + ": ");
    m_data = std::move(built.m_data);
    m_responses = std::move(built.m_responses);
    m_filename = filename;
    m_nticks = nticks;
    m_symmetry_tolerance = symmetry_tolerance;
}

}  // namespace Tarvel

TARVEL_FACTORY(PlaneImpactResponse, Tarvel::PlaneImpactResponse, Tarvel::IPlaneImpactResponse,
               Tarvel::IConfigurable)
