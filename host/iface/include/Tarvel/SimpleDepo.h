/// A plain depo.
#ifndef TARVEL_SIMPLEDEPO_H
#define TARVEL_SIMPLEDEPO_H

#include "Tarvel/IDepo.h"

namespace Tarvel {

// Holds the values given at construction and returns them unchanged; no setter exists, so a
// changed depo, for example a drifted one, is a new object that can name its source as prior.
class SimpleDepo : public IDepo {
public:
    // By default a depo is one electron (charge -1) without extent or prior. The values are stored
    // unchecked; depo_fault() tells whether they are usable.
    SimpleDepo(double time, const Point& pos, double charge = -1.0, pointer prior = nullptr,
               double extent_long = 0.0, double extent_tran = 0.0, int id = 0, int pdg = 0,
               double energy = 0.0)
        : m_time(time), m_pos(pos), m_charge(charge), m_prior(std::move(prior)),
          m_extent_long(extent_long), m_extent_tran(extent_tran), m_id(id), m_pdg(pdg),
          m_energy(energy) {}

    // The reference points into this depo and is valid only while it lives.
    const Point& pos() const override { return m_pos; }
    double time() const override { return m_time; }
    double charge() const override { return m_charge; }
    double energy() const override { return m_energy; }
    int id() const override { return m_id; }
    int pdg() const override { return m_pdg; }
    pointer prior() const override { return m_prior; }
    double extent_long() const override { return m_extent_long; }
    double extent_tran() const override { return m_extent_tran; }

private:
    double m_time;
    Point m_pos;
    double m_charge;
    pointer m_prior;
    double m_extent_long, m_extent_tran;
    int m_id, m_pdg;
    double m_energy;
};

}  // namespace Tarvel

#endif
