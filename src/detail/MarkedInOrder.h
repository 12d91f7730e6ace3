// The marked elements of a vector, in order, gathered side by side on the
// host execution space (private to the plugin).
#ifndef TARVELDUVIDORIV_SRC_MARKEDINORDER_H
#define TARVELDUVIDORIV_SRC_MARKEDINORDER_H

#include <Kokkos_Core.hpp>

#include <cstddef>
#include <vector>

namespace DuvIdoriv::detail {

/// items[i] for every i with marks[i] set, in the order of items. Each one's
/// place comes from a prefix sum of the marks, so the copies (of shared
/// pointers, say: one atomic count each) run side by side.
template <typename T>
std::vector<T> marked_in_order(const std::vector<T>& items, const std::vector<char>& marks)
{
    using host_range = Kokkos::RangePolicy<Kokkos::DefaultHostExecutionSpace>;
    const std::size_t n = items.size();
    if (n == 0) return {};
    std::vector<std::size_t> place(n);
    Kokkos::parallel_scan("marked_in_order::places", host_range(0, n),
                          [&](const std::size_t i, std::size_t& before, const bool final) {
                              if (final) place[i] = before;
                              before += marks[i] ? 1 : 0;
                          });
    std::vector<T> marked(place[n - 1] + (marks[n - 1] ? 1 : 0));
    Kokkos::parallel_for("marked_in_order::copy", host_range(0, n), [&](const std::size_t i) {
        if (marks[i]) marked[place[i]] = items[i];
    });
    return marked;
}

}  // namespace DuvIdoriv::detail

#endif
