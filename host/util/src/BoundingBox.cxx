/*
 * Grows an axis-aligned box point by point and tells whether a point lies in it. The first point
 * gives a box of zero size, and later ones only push its bounds outwards.
 */
#include "Tarvel/BoundingBox.h"

#include <algorithm>

namespace Tarvel {

BoundingBox::BoundingBox(const Ray& corners)
{
    (*this)(corners.first);
    (*this)(corners.second);
}

void BoundingBox::operator()(const Point& p)
{
    if (m_empty) {
        m_bounds = Ray(p, p);
        m_empty = false;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        m_bounds.first[i] = std::min(m_bounds.first[i], p[i]);
        m_bounds.second[i] = std::max(m_bounds.second[i], p[i]);
    }
}

bool BoundingBox::inside(const Point& p) const
{
    if (m_empty) return false;
    for (int i = 0; i < 3; ++i) {
        // Points on a face count as inside.
        if (p[i] < m_bounds.first[i] || p[i] > m_bounds.second[i]) return false;
    }
    return true;
}

}  // namespace Tarvel
