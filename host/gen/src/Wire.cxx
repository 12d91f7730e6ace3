// A straight wire segment of a wire plane.
#include "Tarvel/Gen/Wire.h"

#include <utility>

namespace Tarvel {

Wire::Wire(int ident, int channel, WirePlaneId planeid, int index, Ray ray, int segment)
    : m_ident(ident),
      m_channel(channel),
      m_planeid(planeid),
      m_index(index),
      m_ray(std::move(ray)),
      m_segment(segment)
{}

}  // namespace Tarvel
