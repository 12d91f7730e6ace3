/// One face of an anode: its wire planes and the volume whose depos it reads.
#ifndef TARVEL_IANODEFACE_H
#define TARVEL_IANODEFACE_H

#include "Tarvel/BoundingBox.h"
#include "Tarvel/IWirePlane.h"

namespace Tarvel {

class IAnodeFace : public IComponent<IAnodeFace> {
public:
    virtual ~IAnodeFace();
    virtual int ident() const = 0;
    virtual int nplanes() const = 0;
    virtual IWirePlane::vector planes() const = 0;
    /// The sensitive volume; an empty box marks an insensitive face.
    virtual BoundingBox sensitive() const = 0;
    /// Drift-axis coordinate of the plane at which responses start.
    virtual double response_plane() const { return 0.0; }
    /// Drift direction sign (+1 or -1): the way electrons move along x toward the face.
    virtual int drift_direction() const { return -1; }
};

}  // namespace Tarvel

#endif
