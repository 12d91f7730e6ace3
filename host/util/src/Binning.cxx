#include "Tarvel/Binning.h"

#include <algorithm>

namespace Tarvel {

std::pair<int, int> Binning::sample_bin_range(double a, double b) const
{
    // bin(b) may be the largest int: cap it before adding one.
    return std::make_pair(std::max(bin(a), 0), std::min(bin(b), m_nbins - 1) + 1);
}

}  // namespace Tarvel
