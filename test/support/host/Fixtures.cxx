// Small detector descriptions for tests.
#include "Fixtures.h"

#include <algorithm>
#include <cmath>

namespace tarvel_test {

namespace {

Tarvel::Configuration array_of(std::initializer_list<double> values)
{
    Tarvel::Configuration arr(Json::arrayValue);
    for (double v : values) arr.append(v);
    return arr;
}

/// Gaussian pulse over nticks samples with sum 1 when centred at the nominal peak.
struct Pulse {
    // The peak sits a quarter of the way in, and the width is a fortieth of the length but at
    // least one sample: 200 samples give a peak at 50 and a width of 5. norm adds up the samples
    // themselves, so dividing by it makes the discrete sum 1, not just the integral.
    explicit Pulse(int nticks)
        : nticks(nticks), peak(0.25 * nticks), width(std::max(1.0, nticks / 40.0))
    {
        norm = 0;
        for (int t = 0; t < nticks; ++t) norm += shape(t, peak);
    }
    double shape(int t, double center) const
    {
        const double u = (t - center) / width;
        return std::exp(-0.5 * u * u);
    }
    Tarvel::realseq_t unipolar() const
    {
        Tarvel::realseq_t wave(nticks);
        for (int t = 0; t < nticks; ++t) wave[t] = float(shape(t, peak) / norm);
        return wave;
    }
    // The difference of two pulses, one width before the peak and one width after it, gives a
    // positive lobe followed by a negative one. While both lie inside the window, the samples sum
    // to about zero.
    Tarvel::realseq_t bipolar() const
    {
        Tarvel::realseq_t wave(nticks);
        for (int t = 0; t < nticks; ++t) {
            wave[t] = float((shape(t, peak - width) - shape(t, peak + width)) / norm);
        }
        return wave;
    }
    int nticks;
    double peak, width, norm;
};

Tarvel::realseq_t scaled(const Tarvel::realseq_t& wave, double factor)
{
    Tarvel::realseq_t ret(wave.size());
    for (std::size_t i = 0; i < wave.size(); ++i) ret[i] = float(factor * wave[i]);
    return ret;
}

Tarvel::realseq_t mean(const Tarvel::realseq_t& a, const Tarvel::realseq_t& b)
{
    // The result takes its length from a, so b must be at least as long.
    Tarvel::realseq_t ret(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) ret[i] = 0.5f * (a[i] + b[i]);
    return ret;
}

}  // namespace

Tarvel::Configuration simple_anode_config(int nfaces, int nwires, double pitch)
{
    const double half = 0.5 * nwires * pitch;
    const double angle = 35.7 * M_PI / 180.0;
    const double angles[3] = {angle, -angle, 0.0};

    Tarvel::Configuration cfg;
    cfg["ident"] = 0;
    cfg["faces"] = Tarvel::Configuration(Json::arrayValue);
    for (int f = 0; f < nfaces; ++f) {
        const double side = f == 0 ? 1.0 : -1.0;
        Tarvel::Configuration face;
        face["ident"] = f;
        face["response_plane"] = side * 100.0;
        face["sensitive"].append(array_of({side * 3 * pitch, -half, -half}));
        face["sensitive"].append(array_of({side * 1000.0, half, half}));
        for (int p = 0; p < 3; ++p) {
            Tarvel::Configuration plane;
            plane["ident"] = p;
            plane["angle"] = angles[p];
            plane["pitch"] = pitch;
            plane["nwires"] = nwires;
            // Plane 0 lies farthest from x = 0, at the edge where the sensitive volume starts: a
            // pitch of 5 puts the planes of the first face at 15, 10 and 5.
            plane["x"] = side * (3 - p) * pitch;
            face["planes"].append(plane);
        }
        cfg["faces"].append(face);
    }
    return cfg;
}

Tarvel::Configuration wrapped_anode_config(double height, double width, double angle, int nchannels,
                                           int ncollection, double collection_pitch)
{
    const double p = collection_pitch;
    Tarvel::Configuration cfg;
    cfg["ident"] = 0;
    cfg["wrap"]["height"] = height;
    cfg["wrap"]["width"] = width;
    // The two wrapped planes are described once for the anode and not per face, each with an x on
    // both sides. A pitch of 5 puts the first at 15 and -15 and the second at 10 and -10, with
    // opposite angles.
    for (int i = 0; i < 2; ++i) {
        Tarvel::Configuration plane;
        plane["angle"] = i == 0 ? angle : -angle;
        plane["nchannels"] = nchannels;
        plane["x"] = array_of({(3 - i) * p, -(3 - i) * p});
        cfg["wrap"]["planes"].append(plane);
    }
    for (int f = 0; f < 2; ++f) {
        const double side = f == 0 ? 1.0 : -1.0;
        Tarvel::Configuration face;
        face["response_plane"] = side * 100.0;
        face["sensitive"].append(array_of({side * 3 * p, -0.5 * height, -0.5 * width}));
        face["sensitive"].append(array_of({side * 1000.0, 0.5 * height, 0.5 * width}));
        // The face itself lists just its own collection plane, one pitch from x = 0.
        Tarvel::Configuration plane;
        plane["pitch"] = p;
        plane["nwires"] = ncollection;
        plane["x"] = side * p;
        face["planes"].append(plane);
        cfg["faces"].append(face);
    }
    return cfg;
}

std::shared_ptr<Tarvel::AnodePlane> configured_anode(const Tarvel::Configuration& cfg)
{
    auto anode = std::make_shared<Tarvel::AnodePlane>();
    anode->configure(cfg);
    return anode;
}

Tarvel::PlaneResponseData simple_plane_response_data(int plane, double pitch, double impact,
                                                     double tick, int nwires, int nticks,
                                                     bool collection)
{
    Tarvel::PlaneResponseData data;
    data.plane_ident = plane;
    data.pitch = pitch;
    data.impact = impact;
    data.tick = tick;
    data.nwires = nwires;

    const Pulse pulse(nticks);
    const auto unipolar = pulse.unipolar();
    const auto bipolar = pulse.bipolar();
    // The response falls tenfold with each wire of distance: 1, 0.1, 0.01. Only the central wire
    // of a collection plane sees the unipolar pulse; its neighbours get the bipolar one.
    auto wire_response = [&](int offset) {
        return scaled(collection && offset == 0 ? unipolar : bipolar, std::pow(0.1, offset));
    };

    // Impact positions span nwires pitches with both ends included: 21 wires of pitch 5 in steps
    // of 0.5 give 211.
    const int npos = int(std::lround(nwires * pitch / impact)) + 1;
    for (int k = 0; k < npos; ++k) {
        // Distance from the centre in pitches, less the half pitch that belongs to the central
        // wire. With 211 positions, k = 105 gives -0.5, hence offset 0; k = 112 gives 0.2, hence
        // offset 1; k = 110 gives 0, a boundary, where the mean of offsets 0 and 1 is taken.
        const double cells = std::abs(k - 0.5 * (npos - 1)) * impact / pitch - 0.5;
        const double nearest = std::round(cells);
        if (std::abs(cells - nearest) < 1e-6) {  // on the boundary of wire offsets m and m + 1
            const int m = std::max(0, int(nearest));
            data.waveforms.push_back(mean(wire_response(m), wire_response(m + 1)));
        }
        else {
            data.waveforms.push_back(wire_response(std::max(0, int(std::ceil(cells)))));
        }
    }
    return data;
}

std::shared_ptr<Tarvel::PlaneImpactResponse> simple_plane_response(int plane, double pitch,
                                                                   double impact, double tick,
                                                                   int nwires, int nticks,
                                                                   bool collection)
{
    return std::make_shared<Tarvel::PlaneImpactResponse>(
        simple_plane_response_data(plane, pitch, impact, tick, nwires, nticks, collection));
}

std::map<int, std::vector<double>> samples_by_channel(const Tarvel::IFrame& frame, int nticks)
{
    // Traces of one channel add up, even where they overlap in time. at() throws for a trace that
    // runs outside nticks, and a channel without traces gets no entry.
    std::map<int, std::vector<double>> by_channel;
    for (const auto& trace : *frame.traces()) {
        auto& samples = by_channel[trace->channel()];
        samples.resize(std::size_t(nticks), 0.0);
        const auto& q = trace->charge();
        for (std::size_t t = 0; t < q.size(); ++t) samples.at(std::size_t(trace->tbin()) + t) += q[t];
    }
    return by_channel;
}

}  // namespace tarvel_test
