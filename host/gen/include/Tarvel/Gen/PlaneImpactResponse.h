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
///
/// The responses must be mirror-symmetric about the wire: waveform k equals
/// waveform n - 1 - k (the response at +x equals the one at -x). The
/// convolution applies the responses of one side of a wire, mirrored, to the
/// other, so PlaneImpactResponse refuses a plane whose worst difference
/// exceeds its "symmetry_tolerance" (see mirror_asymmetry()).
///
/// Positions on a cell boundary, half a pitch from a wire, are shared by that
/// wire and its neighbour: charge arriving there is convolved with the
/// boundary response seen from either side, so each of the two boundary
/// responses must carry half of what a charge there induces (for the path
/// through the boundary, the mean of the responses of the two wires it might
/// end on), not all of it. A file that gives a full collection response at
/// both boundaries counts the boundary charge twice and over-collects by about
/// impact / pitch (10% at ten positions per pitch). PlaneImpactResponse warns
/// of a collection plane where this shows (see boundary_collection_ratio()).
#ifndef TARVEL_PLANEIMPACTRESPONSE_H
#define TARVEL_PLANEIMPACTRESPONSE_H

#include "Tarvel/IConfigurable.h"
#include "Tarvel/IPlaneImpactResponse.h"

#include <optional>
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

/// How far a plane is from mirror symmetry: the largest |W_k(t) - W_{n-1-k}(t)|
/// over all positions and ticks.
struct MirrorAsymmetry {
    double size = 0;      ///< as a fraction of the plane's largest magnitude (0 when all are 0)
    double position = 0;  ///< where it is largest: the positive one of the two positions (length)
};
MirrorAsymmetry mirror_asymmetry(const PlaneResponseData& data);

/// The sum rule of a collection plane: the charge all wires together collect
/// (the sum of each wire's response over time) from a charge on a cell
/// boundary, over the same from a charge over a wire. Every charge ends on one
/// wire, so it is 1 for a plane whose boundary responses carry half the charge
/// each, and about 2 when both carry all of it. Empty for a plane that does
/// not collect: where the charge over a wire gives less than half the
/// magnitude of the wire's response (bipolar induction sums to about 0).
std::optional<double> boundary_collection_ratio(const PlaneResponseData& data);

/// Read every plane of a response file (JSON, optionally gzip-compressed);
/// raises IOError / ValueError naming the file and the problem.
std::vector<PlaneResponseData> load_plane_responses(const std::string& path);
/// Write planes to a response file (gzip-compressed when path ends in ".gz");
/// raises IOError naming the file when it cannot be written.
void save_plane_responses(const std::string& path, const std::vector<PlaneResponseData>& planes);

class PlaneImpactResponse : public IPlaneImpactResponse, public IConfigurable {
public:
    /// Largest accepted mirror asymmetry, a fraction of the plane's largest magnitude.
    static constexpr double default_symmetry_tolerance = 1e-4;

    /// Unconfigured (no responses); configure() reads the response from a file.
    PlaneImpactResponse();
    /// Derives nwires when it is 0, then validates; raises ValueError for a
    /// plane whose mirror asymmetry exceeds symmetry_tolerance, and warns
    /// ("sim" logger) of a collection plane whose boundary_collection_ratio()
    /// is off 1 by more than boundary_ratio_margin.
    explicit PlaneImpactResponse(PlaneResponseData data,
                                 double symmetry_tolerance = default_symmetry_tolerance);

    /// Keys: "filename" (response file), "plane" (plane index to take from it,
    /// default 0), "tick" (optional check, ns: must equal the file's tick; there is
    /// no resampling), "nticks" (optional: zero-pad or cut the waveforms to this
    /// length), "symmetry_tolerance" (largest accepted mirror asymmetry as a
    /// fraction of the plane's largest magnitude, default 1e-4). A failed
    /// configure leaves the response as it was.
    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;
    std::vector<std::string> input_file_keys() const override { return {"filename"}; }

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

    /// A boundary_collection_ratio() further than this from 1 is warned of. Only
    /// a warning: where a plane in front is not fully transparent, some charge
    /// ends there and the ratio can miss 1 without the boundary weights being
    /// wrong.
    static constexpr double boundary_ratio_margin = 0.25;

private:
    /// As the public constructor; source, when not empty, starts the messages.
    PlaneImpactResponse(PlaneResponseData data, double symmetry_tolerance,
                        const std::string& source);
    void build();

    PlaneResponseData m_data;
    std::vector<IImpactResponse::pointer> m_responses;
    std::string m_filename;
    int m_nticks = 0;
    double m_symmetry_tolerance = default_symmetry_tolerance;
};

}  // namespace Tarvel

#endif
