/// Uniform binning of a closed interval [min, max] into nbins bins.
#ifndef TARVEL_BINNING_H
#define TARVEL_BINNING_H

#include <limits>
#include <utility>

namespace Tarvel {

class Binning {
public:
    Binning(int nbins = 0, double minval = 0.0, double maxval = 0.0)
        : m_nbins(nbins), m_min(minval), m_max(maxval),
          m_binsize(nbins != 0 ? (maxval - minval) / nbins : 0.0) {}

    int nbins() const { return m_nbins; }
    double min() const { return m_min; }
    double max() const { return m_max; }
    double span() const { return m_max - m_min; }
    /// (max - min) / nbins.
    double binsize() const { return m_binsize; }
    /// Bin holding x: (x - min) / binsize truncated toward zero (may lie outside
    /// [0, nbins)). Clamped to the int range before the conversion, so that any
    /// double gives a defined bin: NaN and values below it give the lowest int,
    /// values above it (and any x of a binning without width) the highest or lowest.
    int bin(double x) const
    {
        constexpr int lowest = std::numeric_limits<int>::min();
        constexpr int highest = std::numeric_limits<int>::max();
        if (m_binsize == 0) return x < m_min ? lowest : highest;
        const double b = (x - m_min) / m_binsize;
        if (!(b > double(lowest))) return lowest;
        if (!(b < double(highest))) return highest;
        return int(b);
    }
    /// Lower edge of bin i: min + i * binsize.
    double edge(int i) const { return m_min + i * m_binsize; }
    double center(int i) const { return m_min + (i + 0.5) * m_binsize; }
    bool inside(double x) const { return m_min <= x && x < m_max; }
    bool inbounds(int i) const { return 0 <= i && i < m_nbins; }
    /// Half-open bin range touched by [a, b]: (max(bin(a), 0), min(bin(b) + 1, nbins)).
    std::pair<int, int> sample_bin_range(double a, double b) const;
    std::pair<int, int> sample_bin_range(const std::pair<double, double>& r) const
    {
        return sample_bin_range(r.first, r.second);
    }

private:
    int m_nbins;
    double m_min, m_max, m_binsize;
};

}  // namespace Tarvel

#endif
