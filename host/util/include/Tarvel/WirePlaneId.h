/// Identifier of a wire plane: layer (u, v or w), face and anode, packed in an int.
#ifndef TARVEL_WIREPLANEID_H
#define TARVEL_WIREPLANEID_H

#include <ostream>

namespace Tarvel {

enum WirePlaneLayer_t { kUnknownLayer = 0, kUlayer = 1, kVlayer = 2, kWlayer = 4 };

class WirePlaneId {
public:
    explicit WirePlaneId(WirePlaneLayer_t layer = kUnknownLayer, int face = 0, int apa = 0);
    /// From the packed form.
    explicit WirePlaneId(int packed) : m_pack(packed) {}

    int ident() const { return m_pack; }
    WirePlaneLayer_t layer() const { return WirePlaneLayer_t(m_pack & 7); }
    /// 0, 1, 2 for u, v, w; -1 for an unknown layer.
    int index() const;
    int face() const { return (m_pack >> 3) & 1; }
    int apa() const { return m_pack >> 4; }
    bool valid() const { return index() >= 0; }

    bool operator==(const WirePlaneId& o) const { return m_pack == o.m_pack; }
    bool operator!=(const WirePlaneId& o) const { return m_pack != o.m_pack; }
    bool operator<(const WirePlaneId& o) const { return m_pack < o.m_pack; }

private:
    int m_pack;
};

/// Stream form "[WirePlaneId <ident> ind:<index> layer:<name> apa:<apa> face:<face>]".
std::ostream& operator<<(std::ostream& os, const WirePlaneId& wpid);
std::ostream& operator<<(std::ostream& os, WirePlaneLayer_t layer);

}  // namespace Tarvel

#endif
