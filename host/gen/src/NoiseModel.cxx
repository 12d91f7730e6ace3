// Noise spectra per plane: the shaped white noise of the electronics, or
// spectra read from a file and carried over to the frame's length.
#include "Tarvel/Gen/NoiseModel.h"

#include "GzipFile.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Configuration.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/ColdElecResponse.h"
#include "Tarvel/Waveform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Tarvel {

namespace {

[[noreturn]] void bad_file(const std::string& where, const std::string& problem)
{
    TARVEL_THROW(ValueError() << errmsg{"noise file " + where + ": " + problem});
}

double positive_number(const Configuration& entry, const char* key, const std::string& where)
{
    // A missing key reads as null and is refused like a wrong type. The type tests come first so
    // that asDouble() is reached just for numbers.
    const Configuration& v = entry[key];
    if (!v.isNumeric() || v.isBool() || !(v.asDouble() > 0) || !std::isfinite(v.asDouble())) {
        bad_file(where, fmt::format("\"{}\" must be a positive number, got {}", key, to_json(v, false)));
    }
    return v.asDouble();
}

}  // namespace

// Leaves m_origin empty, which is how nplanes() and amplitudes() tell this kind of model from one
// read from a file.
NoiseModel NoiseModel::shaped(std::vector<double> rms, double shaping)
{
    for (std::size_t p = 0; p < rms.size(); ++p) {
        // Written as a negated comparison so that NaN is refused too.
        if (!(rms[p] > 0) || !std::isfinite(rms[p])) {
            TARVEL_THROW(ValueError() << errmsg{fmt::format("noise RMS of plane {} must be positive, got {}", p, rms[p])});
        }
    }
    if (!(shaping > 0) || !std::isfinite(shaping)) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("noise shaping time must be positive, got {}", shaping)});
    }
    NoiseModel model;
    model.m_rms = std::move(rms);
    model.m_shaping = shaping;
    return model;
}

// Entries may come in any order, as each is stored under its own "plane" index. A file that breaks
// a rule throws, so no partly filled model is returned.
NoiseModel NoiseModel::from_file(const std::string& path)
{
    const Configuration doc = parse_json(GzipFile::read(path), path);
    if (!doc.isObject()) bad_file(path, "must be an object with the key \"planes\"");
    require_known_keys(doc, {"planes"}, "noise file " + path);
    const Configuration& planes = doc["planes"];
    if (!planes.isArray() || planes.empty()) bad_file(path, "\"planes\" must be a non-empty array");
    NoiseModel model;
    model.m_origin = path;
    model.m_measured.resize(planes.size());
    // There are as many slots as entries, so indices that are in range and never repeated fill
    // every plane exactly once; no separate check for a missing plane is needed.
    std::vector<bool> seen(planes.size(), false);
    for (Json::ArrayIndex i = 0; i < planes.size(); ++i) {
        const std::string where = fmt::format("{}, planes[{}]", path, i);
        const Configuration& entry = planes[i];
        if (!entry.isObject()) bad_file(where, "a plane entry must be an object");
        require_known_keys(entry, {"plane", "tick", "nticks", "amplitudes"}, "noise file " + where);
        const Configuration& plane = entry["plane"];
        if (!plane.isInt() || plane.isBool() || plane.asInt() < 0 || plane.asUInt() >= planes.size()) {
            bad_file(where, fmt::format("\"plane\" must be an integer from 0 to {}, got {}", planes.size() - 1,
                                        to_json(plane, false)));
        }
        if (seen[plane.asUInt()]) bad_file(where, fmt::format("plane {} is given twice", plane.asInt()));
        seen[plane.asUInt()] = true;

        Measured& m = model.m_measured[plane.asUInt()];
        m.tick = positive_number(entry, "tick", where);
        const Configuration& nticks = entry["nticks"];
        if (!nticks.isInt() || nticks.isBool() || nticks.asInt() < 1) {
            bad_file(where, "\"nticks\" must be a positive integer, got " + to_json(nticks, false));
        }
        m.nticks = nticks.asInt();
        const Configuration& amps = entry["amplitudes"];
        // The spectrum of a real sequence is fixed by its bins 0 to nticks / 2: 100 ticks need 51
        // amplitudes, 101 ticks also 51.
        const Json::ArrayIndex expected = Json::ArrayIndex(m.nticks / 2 + 1);
        if (!amps.isArray() || amps.size() != expected) {
            bad_file(where, fmt::format("\"amplitudes\" must be an array of nticks / 2 + 1 = {} numbers, got {}",
                                        expected, amps.isArray() ? std::to_string(amps.size()) + " values" : to_json(amps, false)));
        }
        for (Json::ArrayIndex k = 0; k < amps.size(); ++k) {
            // Anything but a number becomes -1, so the one test below refuses it together with
            // negative values.
            const double a = amps[k].isNumeric() && !amps[k].isBool() ? amps[k].asDouble() : -1.0;
            if (!(a >= 0) || !std::isfinite(a)) {
                bad_file(where, fmt::format("amplitude {} must be a finite number >= 0, got {}", k, to_json(amps[k], false)));
            }
            m.amplitudes.push_back(a);
        }
    }
    return model;
}

int NoiseModel::nplanes() const
{
    return int(m_origin.empty() ? m_rms.size() : m_measured.size());
}

// Returns the n / 2 + 1 amplitudes of the non-redundant half of an n-sample spectrum. The plane
// and n are checked here for both kinds of model, so the two helpers index and divide without
// checking again.
std::vector<double> NoiseModel::amplitudes(int plane, int n, double tick) const
{
    if (plane < 0 || plane >= nplanes()) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("noise model {}has no spectrum for plane {} (it has {} planes)",
                                                        m_origin.empty() ? "" : "of " + m_origin + " ", plane, nplanes())});
    }
    if (n < 1) TARVEL_THROW(ValueError() << errmsg{fmt::format("noise of {} samples asked for", n)});
    return m_origin.empty() ? shaped_amplitudes(plane, n, tick) : measured_amplitudes(plane, n, tick);
}

// White noise passed through the electronics takes the shape of the magnitude of the response's
// transform. The gain of 1 is arbitrary, because the result is rescaled to the plane's RMS.
std::vector<double> NoiseModel::shaped_amplitudes(int plane, int n, double tick) const
{
    const ColdElecResponse response(1.0, m_shaping);
    realseq_t wave(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) wave[std::size_t(i)] = real_t(response(i * tick));
    const compseq_t spec = Waveform::dft(wave);
    std::vector<double> half(std::size_t(n / 2 + 1));
    for (std::size_t k = 0; k < half.size(); ++k) half[k] = std::abs(spec[k]);
    const double unscaled = rms(half, n);
    // Guards the division below: if the response is zero at every sampled time, there is no shape
    // to scale.
    if (!(unscaled > 0)) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("noise shaping of {} ns cannot be sampled by {} ticks of {} ns",
                                                        m_shaping, n, tick)});
    }
    // rms() is linear in the amplitudes, so one factor is enough: an unscaled RMS of 0.5 and a
    // wanted 2 give a factor of 4.
    const double scale = m_rms[std::size_t(plane)] / unscaled;
    for (double& a : half) a *= scale;
    return half;
}

std::vector<double> NoiseModel::measured_amplitudes(int plane, int n, double tick) const
{
    const Measured& m = m_measured[std::size_t(plane)];
    // The bin mapping below compares lengths only, which matches frequencies just when both ticks
    // agree; a relative difference of one millionth is allowed for rounding.
    if (!(std::abs(tick - m.tick) <= 1e-6 * m.tick)) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("noise file {}: the spectrum of plane {} is for a tick of {} ns, "
                                                        "the frame's tick is {} ns",
                                                        m_origin, plane, m.tick, tick)});
    }
    // Bin k of n samples lies at k n_file / n bins of the file's spectrum.
    const std::size_t last = m.amplitudes.size() - 1;
    // The transform of random noise grows with the root of its length. For n = 4 nticks the scale
    // is 2: four times the bins, each with four times the power, cancel the 1 / n^2 in rms(), so
    // the RMS stays about the same.
    const double scale = std::sqrt(double(n) / m.nticks);
    std::vector<double> half(std::size_t(n / 2 + 1));
    for (std::size_t k = 0; k < half.size(); ++k) {
        // With 100 ticks in the file and n = 40, bin 3 lies at x = 7.5, halfway between the file's
        // bins 7 and 8.
        const double x = double(k) * m.nticks / n;
        // For an odd nticks, x can pass the last bin: 5 ticks have bins 0 to 2, and k = 2 of n = 4
        // lies at 2.5. Then i and j are both 2 and the last amplitude is held.
        const std::size_t i = std::min(std::size_t(x), last);
        const std::size_t j = std::min(i + 1, last);
        const double frac = std::min(x - double(i), 1.0);
        half[k] = scale * (m.amplitudes[i] + frac * (m.amplitudes[j] - m.amplitudes[i]));
    }
    return half;
}

double NoiseModel::rms(const std::vector<double>& half, int n)
{
    // Bins 1 .. (n - 1) / 2 stand for their mirror images too; 0 and, for even n, n / 2 do not.
    double sum = 0;
    for (std::size_t k = 0; k < half.size(); ++k) {
        // For n = 4, of bins 0 to 2 just bin 1 counts twice; for n = 5, bins 1 and 2 both do.
        const bool mirrored = k > 0 && 2 * k != std::size_t(n);
        sum += (mirrored ? 2.0 : 1.0) * half[k] * half[k];
    }
    // Parseval's theorem gives the mean square as the summed power over n^2. The amplitudes are
    // taken as mean magnitudes of Gaussian noise, whose mean square is 4 / pi times the squared
    // mean.
    return std::sqrt(4.0 / (M_PI * double(n) * double(n)) * sum);
}

}  // namespace Tarvel
