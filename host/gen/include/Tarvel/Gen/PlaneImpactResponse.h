/// A plane impact response built from per-impact-position response waveforms,
/// given in memory or read from a response file.
///
/// Waveform k is the response of a wire to unit charge arriving at the pitch
/// position (k - (n - 1) / 2) * impact relative to that wire's centre, n being
/// the number of waveforms; so the positions are symmetric about the wire and
/// span the wires the response reaches: (n - 1) * impact = nwires * pitch, the
/// outermost positions lying half a pitch beyond the outermost wire's centre.
///
/// Response files
/// --------------
/// A response file is one JSON document, gzip-compressed when its name ends in
/// ".gz" (a plain file is read as it is, whatever its name):
///
///     {
///       "planes": [
///         {
///           "plane": 0,            // plane index: 0, 1, 2 for u, v, w
///           "pitch": 5.0,          // wire pitch, mm
///           "impact": 0.5,         // spacing of the impact positions, mm
///           "tick": 500.0,         // sampling period of the waveforms, ns
///           "nwires": 21,          // optional: derived from the positions
///           "waveforms": [[...], [...], ...]   // n equally long arrays of numbers
///         },
///         ...
///       ]
///     }
///
/// Every plane must satisfy validate() below; n is odd and n - 1 = nwires *
/// pitch / impact, so the impact spacing divides the pitch evenly.
#ifndef TARVEL_PLANEIMPACTRESPONSE_H
#define TARVEL_PLANEIMPACTRESPONSE_H

#include "Tarvel/IConfigurable.h"
#include "Tarvel/IPlaneImpactResponse.h"

#include <string>
#include <vector>

namespace Tarvel {

struct PlaneResponseData {
    int plane_ident = 0;               ///< 0, 1, 2 for u, v, w
    double pitch = 0;                  ///< wire pitch (length)
    double impact = 0;                 ///< spacing of the impact positions (length)
    double tick = 0;                   ///< sampling period of the waveforms (time)
    int nwires = 0;                    ///< wires spanned (odd); 0: derive from the positions
    std::vector<realseq_t> waveforms;  ///< one per impact position, all of one length
};

/// Set nwires, when it is 0, to the wires the impact positions span:
/// round((n - 1) * impact / pitch); other data are left for validate().
void derive_nwires(PlaneResponseData& data);

/// Check the data: positive pitch, impact and tick, an impact that divides the
/// pitch, an odd number of equally long, non-empty waveforms whose positions
/// span nwires pitches, nwires odd; raises ValueError naming what is wrong.
void validate(const PlaneResponseData& data);

/// Read every plane of a response file (JSON, optionally gzip-compressed);
/// raises IOError / ValueError naming the file and the problem.
std::vector<PlaneResponseData> load_plane_responses(const std::string& path);
/// Write planes to a response file (gzip-compressed when path ends in ".gz");
/// raises IOError naming the file when it cannot be written.
void save_plane_responses(const std::string& path, const std::vector<PlaneResponseData>& planes);

class PlaneImpactResponse : public IPlaneImpactResponse, public IConfigurable {
public:
    /// Unconfigured (no responses); configure() reads the response from a file.
    PlaneImpactResponse();
    /// Derives nwires when it is 0, then validates.
    explicit PlaneImpactResponse(PlaneResponseData data);

    /// Keys: "filename" (response file), "plane" (plane index to take from it,
    /// default 0), "tick" (optional check, ns: must equal the file's tick; there is
    /// no resampling), "nticks" (optional: zero-pad or cut the waveforms to this
    /// length). A failed configure leaves the response as it was.
    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;

    /// The response at the impact position nearest relpitch; null beyond the
    /// outermost position by more than half an impact spacing.
    IImpactResponse::pointer closest(double relpitch) const override;
    int plane_ident() const override { return m_data.plane_ident; }
    double pitch() const override { return m_data.pitch; }
    double impact() const override { return m_data.impact; }
    int nwires() const override { return m_data.nwires; }
    int nbins() const override;
    double tick() const override { return m_data.tick; }

    const PlaneResponseData& data() const { return m_data; }
    /// All responses in impact-position order.
    const std::vector<IImpactResponse::pointer>& responses() const { return m_responses; }

    /// Padding rule: a response's waveform_pad() counts its samples up to and
    /// including the last one whose magnitude exceeds this fraction of the
    /// largest magnitude over all waveforms of the plane.
    static constexpr double pad_fraction = 1e-3;

private:
    void build();

    PlaneResponseData m_data;
    std::vector<IImpactResponse::pointer> m_responses;
    std::string m_filename;
    int m_nticks = 0;
};

}  // namespace Tarvel

#endif
