// Where an impact bin's charge goes on a plane: its wire and the impact
// groups that share it (private to the plugin).
#ifndef TARVELDUVIDORIV_SRC_IMPACTTABLES_H
#define TARVELDUVIDORIV_SRC_IMPACTTABLES_H

#include "Tarvel/Pimpos.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <ostream>
#include <vector>

namespace DuvIdoriv::detail {

/// Which wire and group an impact bin's charge belongs to. A bin no wire
/// claims belongs to wire 0 with relative impact 0, and a relative impact that
/// no group has maps to group 0.
class ImpactTables {
public:
    /// Group of each relative impact number: its (last) position in vec_impact.
    explicit ImpactTables(const std::vector<int>& vec_impact)
    {
        for (std::size_t g = 0; g < vec_impact.size(); ++g) m_group_of[vec_impact[g]] = int(g);
    }

    /// The bins of each wire, in increasing wire order (a bin claimed twice
    /// belongs to the higher wire); each wire's range goes to `dump` if given.
    void set_wires(const Tarvel::Pimpos& pimpos, std::ostream* dump)
    {
        const int nwires = pimpos.region_binning().nbins();
        int lo = 0, hi = 0;
        bool any = false;
        for (int w = 0; w < nwires; ++w) {
            const auto bins = pimpos.wire_impacts(w);
            if (bins.first >= bins.second) continue;
            lo = any ? std::min(lo, bins.first) : bins.first;
            hi = any ? std::max(hi, bins.second) : bins.second;
            any = true;
        }
        m_first_bin = lo;
        m_wire_of.assign(std::size_t(hi - lo), 0);
        m_redimp_of.assign(std::size_t(hi - lo), 0);
        for (int w = 0; w < nwires; ++w) {
            const int center = pimpos.wire_impact(w);
            const auto bins = pimpos.wire_impacts(w);
            if (dump) {
                *dump << "wireind: " << w << " imps_range: { " << bins.first << " "
                      << bins.second << " }\n";
            }
            for (int b = bins.first; b < bins.second; ++b) {
                m_wire_of[std::size_t(b - lo)] = w;
                m_redimp_of[std::size_t(b - lo)] = b - center;
            }
        }
    }

    /// Where an impact bin's charge goes: the bin's wire and relative impact,
    /// the group that takes the bin's weighted share and the group (of the
    /// next relative impact) that takes the rest.
    struct Target {
        int wire, redimp;
        std::size_t group, next_group;
    };
    Target target(int bin) const
    {
        const int r = lookup(m_redimp_of, bin);
        return {lookup(m_wire_of, bin), r, group(r), group(r + 1)};
    }

private:
    std::size_t group(int redimp) const
    {
        const auto it = m_group_of.find(redimp);
        return it == m_group_of.end() ? 0 : std::size_t(it->second);
    }
    int lookup(const std::vector<int>& table, int bin) const
    {
        const long i = long(bin) - m_first_bin;
        return (i >= 0 && i < long(table.size())) ? table[std::size_t(i)] : 0;
    }

    std::map<int, int> m_group_of;
    int m_first_bin = 0;
    std::vector<int> m_wire_of, m_redimp_of;
};

}  // namespace DuvIdoriv::detail

#endif
