#include "Tarvel/Binning.h"

#include <algorithm>

namespace Tarvel {

std::pair<int, int> Binning::sample_bin_range(double a, double b) const
{
    return std::make_pair(std::max(bin(a), 0), std::min(bin(b) + 1, m_nbins));
}

}  // namespace Tarvel
