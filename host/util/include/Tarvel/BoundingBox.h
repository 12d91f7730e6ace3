/// Axis-aligned box that grows to hold the points added to it.
#ifndef TARVEL_BOUNDINGBOX_H
#define TARVEL_BOUNDINGBOX_H

#include "Tarvel/Point.h"

namespace Tarvel {

class BoundingBox {
public:
    /// An empty box: it holds nothing until a point is added.
    BoundingBox() = default;
    /// The box spanned by two corners, in any order.
    explicit BoundingBox(const Ray& corners);

    void operator()(const Point& p);
    bool empty() const { return m_empty; }
    /// Closed-interval test on every axis; an empty box holds nothing.
    bool inside(const Point& p) const;
    /// (low corner, high corner); both zero for an empty box.
    const Ray& bounds() const { return m_bounds; }

private:
    Ray m_bounds;
    bool m_empty = true;
};

}  // namespace Tarvel

#endif
