/// An anode: one or two faces of wire planes.
#ifndef TARVEL_IANODEPLANE_H
#define TARVEL_IANODEPLANE_H

#include "Tarvel/IAnodeFace.h"

#include <vector>

namespace Tarvel {

class IAnodePlane : public IComponent<IAnodePlane> {
public:
    virtual ~IAnodePlane();
    virtual int ident() const = 0;
    virtual int nfaces() const = 0;
    virtual IAnodeFace::vector faces() const = 0;
    /// Every channel read out by the anode, in increasing order.
    virtual std::vector<int> channels() const = 0;
};

}  // namespace Tarvel

#endif
