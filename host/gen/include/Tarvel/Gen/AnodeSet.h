/// Several anodes seen as one: what the simulation, the frame filters and the
/// sink of a multi-anode job name as their anode.
///
/// Configuration ("AnodeSet"):
///   "anodes"  array of at least one "type:name" of IAnodePlane components
///             (each once): faces() are their faces in this order, so a face's
///             position in the set counts the faces of the anodes before it.
///   "ident"   int, default 0: the set's own ident.
/// channels() are the anodes' channels together, sorted; two anodes that share
/// a channel are refused, naming both and the channel. A failed configure
/// leaves the set as it was.
#ifndef TARVEL_GEN_ANODESET_H
#define TARVEL_GEN_ANODESET_H

#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"

#include <string>
#include <vector>

namespace Tarvel {

class AnodeSet : public IAnodePlane, public IConfigurable {
public:
    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;

    int ident() const override { return m_ident; }
    int nfaces() const override { return int(m_faces.size()); }
    IAnodeFace::vector faces() const override { return m_faces; }
    std::vector<int> channels() const override { return m_channels; }

    /// The anodes of the set, in configured order.
    const std::vector<IAnodePlane::pointer>& anodes() const { return m_anodes; }

private:
    int m_ident = 0;
    std::vector<std::string> m_anode_tns;
    std::vector<IAnodePlane::pointer> m_anodes;
    IAnodeFace::vector m_faces;
    std::vector<int> m_channels;
};

}  // namespace Tarvel

#endif
