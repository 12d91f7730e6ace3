/// A depo source fed from arrays in the caller's memory: what the Python module
/// puts in place of a depo file, so that no depos are staged on disk.
///
/// Each event is an array of one depo per row with the columns of a depo file
/// (t, q, x, y, z, sigma_L, sigma_T, host units) as float64; events carry their
/// index as ident, and after the last one the source emits an empty pointer.
/// The arrays are the caller's: it hands them over with hold() before configure
/// and keeps them unchanged until the run ends. A depo outside the bounds of
/// DepoChecks raises ValueError naming the row (the run names the event).
///
/// Configuration ("MemoryDepoSource"): none. Configuring starts at the first
/// event again; a source given no arrays raises ValueError there.
#ifndef TARVELPYTHON_MEMORYDEPOSOURCE_H
#define TARVELPYTHON_MEMORYDEPOSOURCE_H

#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoSetSource.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Tarvel {

class MemoryDepoSource : public IDepoSetSource, public IConfigurable {
public:
    /// One event's depos: ndepos rows of the 7 columns, row after row.
    struct Event {
        const double* rows = nullptr;
        std::size_t ndepos = 0;
    };
    using Events = std::vector<Event>;

    /// The events later runs read. Only a weak reference is kept: the source
    /// outlives the job in the component registry, the depos must not.
    void hold(std::weak_ptr<const Events> events);

    Configuration default_configuration() const override { return {}; }
    void configure(const Configuration& cfg) override;

    /// The next event, then one empty pointer; false once that was given.
    bool operator()(output_pointer& out) override;

private:
    std::weak_ptr<const Events> m_events;
    std::size_t m_next = 0;
    bool m_ended = false;
};

}  // namespace Tarvel

#endif
