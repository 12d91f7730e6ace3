/// One face of an anode: its wire planes and the volume whose depos it reads.
#ifndef TARVEL_ANODEFACE_H
#define TARVEL_ANODEFACE_H

#include "Tarvel/IAnodeFace.h"

namespace Tarvel {

class AnodeFace : public IAnodeFace {
public:
    /// An empty sensitive box marks the face insensitive.
    AnodeFace(int ident, IWirePlane::vector planes, BoundingBox sensitive, double response_plane,
              int drift_direction);

    int ident() const override { return m_ident; }
    int nplanes() const override { return int(m_planes.size()); }
    IWirePlane::vector planes() const override { return m_planes; }
    BoundingBox sensitive() const override { return m_sensitive; }
    double response_plane() const override { return m_response_plane; }
    int drift_direction() const override { return m_drift_direction; }

private:
    int m_ident;
    IWirePlane::vector m_planes;
    BoundingBox m_sensitive;
    double m_response_plane;
    int m_drift_direction;
};

}  // namespace Tarvel

#endif
