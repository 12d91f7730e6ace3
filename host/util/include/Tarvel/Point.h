/// Three-vectors and points of the host geometry.
#ifndef TARVEL_POINT_H
#define TARVEL_POINT_H

#include <cmath>
#include <ostream>
#include <utility>

namespace Tarvel {

// Components start at zero through the initialiser of m_v, so a default-constructed vector is the
// origin.
template <typename T>
class D3Vector {
public:
    constexpr D3Vector() = default;
    constexpr D3Vector(T x, T y, T z) : m_v{x, y, z} {}

    constexpr T x() const { return m_v[0]; }
    constexpr T y() const { return m_v[1]; }
    constexpr T z() const { return m_v[2]; }
    // The index is not range-checked: i must be 0, 1 or 2.
    constexpr T operator[](int i) const { return m_v[i]; }
    T& operator[](int i) { return m_v[i]; }

    T dot(const D3Vector& o) const { return x() * o.x() + y() * o.y() + z() * o.z(); }
    D3Vector cross(const D3Vector& o) const
    {
        // Right-handed: (1 0 0) cross (0 1 0) gives (0 0 1), and swapping the operands flips the
        // sign.
        return {y() * o.z() - z() * o.y(), z() * o.x() - x() * o.z(), x() * o.y() - y() * o.x()};
    }
    T magnitude() const { return std::sqrt(dot(*this)); }
    /// Unit vector along this one; the zero vector stays zero.
    D3Vector norm() const
    {
        const T mag = magnitude();
        // Without the test a zero vector would be divided by zero and become NaN. For example (3 0
        // 4) has magnitude 5 and gives (0.6 0 0.8).
        return mag > 0 ? *this / mag : *this;
    }

    D3Vector operator+(const D3Vector& o) const { return {x() + o.x(), y() + o.y(), z() + o.z()}; }
    D3Vector operator-(const D3Vector& o) const { return {x() - o.x(), y() - o.y(), z() - o.z()}; }
    D3Vector operator-() const { return {-x(), -y(), -z()}; }
    D3Vector operator*(T s) const { return {x() * s, y() * s, z() * s}; }
    D3Vector operator/(T s) const { return {x() / s, y() / s, z() / s}; }
    // Exact comparison with no tolerance, so results that differ only by rounding are unequal.
    bool operator==(const D3Vector& o) const { return x() == o.x() && y() == o.y() && z() == o.z(); }
    bool operator!=(const D3Vector& o) const { return !(*this == o); }

private:
    T m_v[3] = {0, 0, 0};
};

// T is deduced from both arguments, so the scalar must have the component type itself: 2.0 * v
// compiles for a Vector, 2 * v does not.
template <typename T>
D3Vector<T> operator*(T s, const D3Vector<T>& v) { return v * s; }

/// Stream form "(x y z)".
template <typename T>
std::ostream& operator<<(std::ostream& os, const D3Vector<T>& v)
{
    return os << "(" << v.x() << " " << v.y() << " " << v.z() << ")";
}

using Point = D3Vector<double>;
using Vector = D3Vector<double>;
/// A pair of points: a segment, or the two corners of a box.
using Ray = std::pair<Point, Point>;

}  // namespace Tarvel

#endif
