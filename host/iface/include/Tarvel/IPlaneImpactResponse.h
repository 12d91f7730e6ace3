/// Field (and electronics) responses of one wire plane, per impact position.
#ifndef TARVEL_IPLANEIMPACTRESPONSE_H
#define TARVEL_IPLANEIMPACTRESPONSE_H

#include "Tarvel/Interface.h"
#include "Tarvel/Waveform.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Tarvel {

/// The response of one wire to charge arriving at one impact position.
class IImpactResponse : public IComponent<IImpactResponse> {
public:
    virtual ~IImpactResponse();
    /// Spectrum of the response waveform, one value per tick frequency.
    virtual const compseq_t& spectrum() const = 0;
    /// The response waveform, one sample per tick.
    virtual const realseq_t& waveform() const = 0;
    /// Ticks the response reaches after a charge arrives: its samples up to and
    /// including the last non-zero one, so that a window this much longer than
    /// the charge holds the whole response and its convolution is linear.
    virtual int waveform_pad() const = 0;
    /// Impact index within the plane response (its position among all impacts).
    virtual int impact() const = 0;
};

/// The responses of a plane to charge created at one height between its
/// response plane and its wires, rather than drifting in from the response
/// plane: per impact position, what the charge induces from its creation on,
/// time zero at the moment of creation, nothing before. Each is the part of
/// the field response after the moment a charge coming from the response
/// plane along that position's path passes the height (for a plane it has
/// already passed, only the tail), shaped like the plane's own responses.
/// One object serves one thread at a time: it may compute its waveforms on
/// first use.
class ICreatedImpactResponses {
public:
    virtual ~ICreatedImpactResponses();
    /// The waveform, nbins() samples of one tick, at the impact position
    /// IPlaneImpactResponse::closest() picks for relpitch; empty where it
    /// gives none. Valid as long as this object.
    virtual const realseq_t& closest(double relpitch) = 0;
};

class IPlaneImpactResponse : public IComponent<IPlaneImpactResponse> {
public:
    virtual ~IPlaneImpactResponse();
    /// The response closest to a pitch position relative to the central wire;
    /// null when the position lies beyond the wires the response spans.
    virtual IImpactResponse::pointer closest(double relpitch) const = 0;
    /// Plane index (0, 1, 2 for u, v, w) this response is for.
    virtual int plane_ident() const = 0;
    virtual double pitch() const = 0;
    /// Distance between neighbouring impact positions.
    virtual double impact() const = 0;
    /// Number of wires the response spans (odd: the central wire and its neighbours).
    virtual int nwires() const = 0;
    /// Samples per response waveform.
    virtual int nbins() const = 0;
    virtual double tick() const = 0;
    /// Distance above the collection plane of the point where the waveforms'
    /// time zero lies (an anode's response plane); 0 when the response does not say.
    virtual double start() const { return 0.0; }
    /// Distance between neighbouring wire planes the waveforms were computed
    /// for; 0 when the response does not say.
    virtual double gap() const { return 0.0; }
    /// The responses to charge created `height` above the collection plane,
    /// nearer the wires than the response plane (start()); null when the
    /// response cannot say (waveforms read as they are, with no field
    /// solution behind them).
    virtual std::unique_ptr<ICreatedImpactResponses> created_at(double height) const
    {
        (void)height;
        return nullptr;
    }

    /// Ticks the plane's responses reach after a charge arrives: the largest
    /// waveform_pad() over all impact positions the plane spans,
    /// (k - (n - 1) / 2) * impact for n - 1 = nwires * pitch / impact (the
    /// responses off the centre can last longer than the central one).
    int waveform_pad() const
    {
        if (!(impact() > 0)) return 0;
        const long n = std::lround(nwires() * pitch() / impact()) + 1;
        int pad = 0;
        for (long k = 0; k < n; ++k) {
            const auto response = closest((double(k) - 0.5 * double(n - 1)) * impact());
            if (response) pad = std::max(pad, response->waveform_pad());
        }
        return pad;
    }
};

}  // namespace Tarvel

#endif
