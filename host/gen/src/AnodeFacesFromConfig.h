// Building an anode's faces and wire planes from the "faces" configuration of
// AnodePlane (the keys are documented in Tarvel/AnodePlane.h).
#ifndef TARVEL_GEN_ANODEFACESFROMCONFIG_H
#define TARVEL_GEN_ANODEFACESFROMCONFIG_H

#include "Tarvel/Configuration.h"
#include "Tarvel/IAnodeFace.h"

namespace Tarvel {

/// The faces of anode `anode`; `center` is the anode-level [y, z] (may be null);
/// `wrap`, when not null, the frame and wrapped planes of a two-face anode.
/// Raises ValueError naming the anode, face and plane positions, key and value.
IAnodeFace::vector anode_faces_from_config(int anode, const Configuration& faces,
                                           const Configuration& center, const Configuration& wrap);

/// The layer of a face's plane at this position: u, v, w, then unknown.
WirePlaneLayer_t plane_layer(int plane_index);

}  // namespace Tarvel

#endif
