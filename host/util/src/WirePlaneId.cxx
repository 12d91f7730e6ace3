/*
 * Packs a wire plane's layer, face and apa into one integer and prints such identifiers.
 */
#include "Tarvel/WirePlaneId.h"

namespace Tarvel {

WirePlaneId::WirePlaneId(WirePlaneLayer_t layer, int face, int apa)
    : m_pack((int(layer) & 7) | ((face & 1) << 3) | (apa << 4)) {}

int WirePlaneId::index() const
{
    switch (layer()) {
    case kUlayer: return 0;
    case kVlayer: return 1;
    case kWlayer: return 2;
    default: return -1;
    }
}

std::ostream& operator<<(std::ostream& os, WirePlaneLayer_t layer)
{
    switch (layer) {
    case kUlayer: return os << "U";
    case kVlayer: return os << "V";
    case kWlayer: return os << "W";
    default: return os << "?";
    }
}

std::ostream& operator<<(std::ostream& os, const WirePlaneId& wpid)
{
    return os << "[WirePlaneId " << wpid.ident() << " ind:" << wpid.index()
              << " layer:" << wpid.layer() << " apa:" << wpid.apa() << " face:" << wpid.face()
              << "]";
}

}  // namespace Tarvel
