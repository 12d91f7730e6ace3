// Depo sets made from the caller's arrays, event by event.
#include "MemoryDepoSource.h"

#include "Tarvel/DepoChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"

#include <string>

namespace Tarvel {

namespace {

// Row r starts at element r * ncolumns, so the enumerators below have to follow the order of the
// array's columns: the charge of row 2 is element 2 * 7 + 1 = 15.
constexpr std::size_t ncolumns = 7;
enum Column { col_t, col_q, col_x, col_y, col_z, col_sigma_l, col_sigma_t };

// The error names the row; the run names the event.
IDepoSet::pointer depo_set(int ident, const MemoryDepoSource::Event& event)
{
    IDepo::vector depos;
    depos.reserve(event.ndepos);
    for (std::size_t row = 0; row < event.ndepos; ++row) {
        const double* d = event.rows + row * ncolumns;
        auto depo = std::make_shared<SimpleDepo>(d[col_t], Point(d[col_x], d[col_y], d[col_z]), d[col_q],
                                                 nullptr, d[col_sigma_l], d[col_sigma_t]);
        // One bad row rejects its whole event, since the throw comes before the set is made.
        if (const std::string fault = depo_fault(*depo); !fault.empty()) {
            TARVEL_THROW(ValueError() << errmsg{"depo row " + std::to_string(row) + ": its " + fault});
        }
        depos.push_back(std::move(depo));
    }
    return std::make_shared<SimpleDepoSet>(ident, std::move(depos));
}

}  // namespace

void MemoryDepoSource::hold(std::weak_ptr<const Events> events) { m_events = std::move(events); }

void MemoryDepoSource::configure(const Configuration& /*cfg*/)
{
    if (m_events.expired()) {
        TARVEL_THROW(ValueError() << errmsg{"MemoryDepoSource: no depos were handed to it (it reads the "
                                            "depos given to tarvel.Job)"});
    }
    m_next = 0;
    m_ended = false;
}

bool MemoryDepoSource::operator()(output_pointer& out)
{
    if (m_ended) return false;
    const auto events = m_events.lock();
    if (!events) {
        TARVEL_THROW(RuntimeError() << errmsg{"MemoryDepoSource: its depos are gone (the job was dropped)"});
    }
    // Tested before indexing, so an empty list gives the empty pointer on the first call. Two
    // events give idents 0 and 1, then the empty pointer, then false.
    if (m_next == events->size()) {
        out = nullptr;
        m_ended = true;
        // With the reference dropped, another configure throws unless hold() was called again.
        m_events.reset();
        return true;
    }
    out = depo_set(int(m_next), (*events)[m_next]);
    // Advances only after the set is built: if a row was refused, m_next still names that event.
    ++m_next;
    return true;
}

}  // namespace Tarvel

TARVEL_FACTORY(MemoryDepoSource, Tarvel::MemoryDepoSource, Tarvel::IDepoSetSource, Tarvel::IConfigurable)
