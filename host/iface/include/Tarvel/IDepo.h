/// An ionisation deposition: a charge at a point and time with optional extents.
#ifndef TARVEL_IDEPO_H
#define TARVEL_IDEPO_H

#include "Tarvel/Interface.h"
#include "Tarvel/Point.h"

namespace Tarvel {

class IDepo : public IData<IDepo> {
public:
    virtual ~IDepo();
    virtual const Point& pos() const = 0;
    virtual double time() const = 0;
    /// Number of electrons, carrying the sign of the charge (negative for electrons).
    virtual double charge() const = 0;
    /// Deposited energy (0 when unknown).
    virtual double energy() const { return 0.0; }
    virtual int id() const { return 0; }
    virtual int pdg() const { return 0; }
    /// The depo this one was made from (for example before drifting), or null.
    virtual pointer prior() const { return nullptr; }
    /// Gaussian sigma along the drift direction (a length).
    virtual double extent_long() const { return 0.0; }
    /// Gaussian sigma transverse to the drift direction (a length).
    virtual double extent_tran() const { return 0.0; }
};

}  // namespace Tarvel

#endif
