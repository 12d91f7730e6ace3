/// A plain depo set.
#ifndef TARVEL_SIMPLEDEPOSET_H
#define TARVEL_SIMPLEDEPOSET_H

#include "Tarvel/IDepoSet.h"

namespace Tarvel {

// Moves the depos once into a shared const vector, so each depos() call returns the same list,
// which can outlive the set.
class SimpleDepoSet : public IDepoSet {
public:
    SimpleDepoSet(int ident, IDepo::vector depos)
        : m_ident(ident), m_depos(std::make_shared<const IDepo::vector>(std::move(depos))) {}

    int ident() const override { return m_ident; }
    IDepo::shared_vector depos() const override { return m_depos; }

private:
    int m_ident;
    IDepo::shared_vector m_depos;
};

}  // namespace Tarvel

#endif
