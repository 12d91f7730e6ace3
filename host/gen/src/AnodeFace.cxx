// One face of an anode.
#include "Tarvel/Gen/AnodeFace.h"

#include <utility>

namespace Tarvel {

// Takes over the list of finished planes by move and keeps the remaining values as given; the
// caller settles them beforehand.
AnodeFace::AnodeFace(int ident, IWirePlane::vector planes, BoundingBox sensitive,
                     double response_plane, int drift_direction)
    : m_ident(ident), m_planes(std::move(planes)), m_sensitive(sensitive),
      m_response_plane(response_plane), m_drift_direction(drift_direction)
{}

}  // namespace Tarvel
