// Small detector descriptions for tests: an anode configuration and simple
// analytic plane responses.
#ifndef TARVEL_TEST_FIXTURES_H
#define TARVEL_TEST_FIXTURES_H

#include "Tarvel/Configuration.h"
#include "Tarvel/Gen/AnodePlane.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"
#include "Tarvel/IFrame.h"

#include <map>
#include <memory>
#include <vector>

namespace tarvel_test {

/// "AnodePlane" configuration of anode 0 with nfaces (1 or 2) faces of three
/// planes u, v, w of nwires wires at this pitch (mm). Face 0 looks toward +x,
/// face 1 toward -x: planes at |x| = 3, 2, 1 pitches, response plane at
/// |x| = 100 mm, sensitive box from the u plane to |x| = 1000 mm and over
/// +-nwires * pitch / 2 in y and z around (0, 0). Wire angles +35.7, -35.7 and
/// 0 degrees (the collection plane w vertical); channels numbered from 0 over
/// the planes and faces.
Tarvel::Configuration simple_anode_config(int nfaces = 1, int nwires = 20, double pitch = 5.0);

/// An AnodePlane configuration of a two-face frame (height x width about (0, 0))
/// whose induction planes u (angle, radians) and v (-angle) wrap around it with
/// nchannels conductors each, the wrap's own pitch; each face has a vertical
/// collection plane of ncollection wires at collection_pitch. Planes and
/// sensitive boxes are placed as in simple_anode_config with collection_pitch.
Tarvel::Configuration wrapped_anode_config(double height, double width, double angle, int nchannels,
                                           int ncollection, double collection_pitch);

/// A new AnodePlane configured with cfg.
std::shared_ptr<Tarvel::AnodePlane> configured_anode(const Tarvel::Configuration& cfg);

/// Analytic per-impact waveforms of nticks samples: a Gaussian pulse centred at
/// tick nticks / 4 summing to 1 (unipolar), and a bipolar pulse made of two such
/// pulses one width apart with opposite signs (integral 0). A collection plane's
/// central wire sees the unipolar pulse, everything else the bipolar one; the
/// neighbour at wire offset m is scaled by 0.1^m. A position on the boundary of
/// two wires gets the mean of both, so collected charge is counted once.
/// nwires (odd) is the number of wires spanned, impact divides the pitch.
Tarvel::PlaneResponseData simple_plane_response_data(int plane, double pitch, double impact,
                                                     double tick, int nwires, int nticks,
                                                     bool collection);

/// The plane response of simple_plane_response_data.
std::shared_ptr<Tarvel::PlaneImpactResponse> simple_plane_response(int plane, double pitch,
                                                                   double impact, double tick,
                                                                   int nwires, int nticks,
                                                                   bool collection);

/// A frame's samples per channel over its first nticks ticks, the traces of
/// a channel summed.
std::map<int, std::vector<double>> samples_by_channel(const Tarvel::IFrame& frame, int nticks);

}  // namespace tarvel_test

#endif
