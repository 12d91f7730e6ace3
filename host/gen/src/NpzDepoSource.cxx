// Depo sets read event by event from the "depos_<N>" arrays of an .npz file.
#include "Tarvel/Gen/NpzDepoSource.h"

#include "Tarvel/DepoChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Tarvel {

namespace {

// Replays the depo sets stored in an .npz file, one event per call in ascending event number.
// configure() opens the file, collects the event numbers from the array names and sorts them;
// operator() then walks that list with m_next and has read_event() turn one array into a checked
// set. After the last event a null set marks the end of the stream, and later calls return false
// until configure() is run again.
const std::string prefix = "depos_";
constexpr std::size_t ncolumns = 7;
const char* const column_names[ncolumns] = {"t", "q", "x", "y", "z", "sigma_L", "sigma_T"};
// Must stay in step with column_names, and the two widths must stay last: read_event() takes every
// column from col_sigma_l on as a width.
enum Column { col_t, col_q, col_x, col_y, col_z, col_sigma_l, col_sigma_t };

/// The event number of a "depos_<N>" name; -1 unless the suffix is N written plainly.
int event_number(const std::string& name)
{
    // The caller has already checked that the name starts with the prefix.
    const std::string digits = name.substr(prefix.size());
    // Nine digits at most, so the largest value, 999999999, fits a 32-bit int and std::stoi cannot
    // overflow.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    const int n = std::stoi(digits);
    // The round trip refuses leading zeros: "007" gives 7, whose text is "7". Thus read_event()
    // can rebuild the array's name from the number alone.
    return std::to_string(n) == digits ? n : -1;
}

}  // namespace

NpzDepoSource::NpzDepoSource() = default;
NpzDepoSource::~NpzDepoSource() = default;

Configuration NpzDepoSource::default_configuration() const
{
    Configuration cfg;
    cfg["filename"] = m_filename;
    return cfg;
}

void NpzDepoSource::configure(const Configuration& cfg)
{
    m_filename = get(cfg, "filename", m_filename);
    if (m_filename.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"NpzDepoSource: \"filename\" is required"});
    }
    // Reader and event list are built in locals and reach the members only after the checks below
    // have passed.
    auto reader = std::make_unique<Npz::Reader>(m_filename);
    std::vector<int> events;
    for (const auto& name : reader->names()) {
        // Arrays with other names are ignored, but one that has the prefix and a bad suffix is an
        // error, so a misnamed event is not skipped unnoticed.
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const int n = event_number(name);
        if (n < 0) {
            TARVEL_THROW(ValueError() << errmsg{"depo file '" + m_filename + "': array '" + name +
                                                "' is not named depos_<event number>"});
        }
        events.push_back(n);
    }
    if (events.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"depo file '" + m_filename +
                                            "' holds no depos_<N> arrays"});
    }
    // Sorted as numbers, so event 10 comes after event 2 whatever the order of the names in the
    // file.
    std::sort(events.begin(), events.end());
    m_reader = std::move(reader);
    m_events = std::move(events);
    m_next = 0;
    m_ended = false;
    Log::logger("io")->debug("NpzDepoSource: {} events in {}", m_events.size(), m_filename);
}

bool NpzDepoSource::operator()(output_pointer& out)
{
    // Tested before m_reader, which is reset at the end of the stream: otherwise a call after the
    // end would throw instead of returning false.
    if (m_ended) return false;
    if (!m_reader) {
        TARVEL_THROW(RuntimeError() << errmsg{"NpzDepoSource: called before a successful configure"});
    }
    // The end takes a call of its own: events {2, 10} give set 2, set 10, a null set with true,
    // then false.
    if (m_next == m_events.size()) {
        out = nullptr;
        m_ended = true;
        m_reader.reset();  // the file is not needed any more
        return true;
    }
    out = read_event(m_events[m_next]);
    // Advanced only after read_event() has returned, so an event that throws remains the next one.
    ++m_next;
    return true;
}

IDepoSet::pointer NpzDepoSource::read_event(int event)
{
    const std::string name = prefix + std::to_string(event);
    const std::string where = "depo file '" + m_filename + "', event " + std::to_string(event);
    const Npz::Array arr = m_reader->read(name);
    // values<double>() would convert integers as well; they are refused here on purpose, before it
    // is called.
    if (arr.dtype != Npz::DType::f4 && arr.dtype != Npz::DType::f8) {
        TARVEL_THROW(ValueError() << errmsg{where + ": array " + name +
                                            " must be float32 or float64, got " +
                                            Npz::descr(arr.dtype)});
    }
    if (arr.shape.size() != 2 || (arr.shape[1] != ncolumns && arr.shape[0] != ncolumns)) {
        std::string shape;
        for (const auto dim : arr.shape) shape += (shape.empty() ? "" : ", ") + std::to_string(dim);
        TARVEL_THROW(ValueError() << errmsg{where + ": array " + name + " must be n x 7 or 7 x n, got (" +
                                            shape + ")"});
    }
    // Rows are depos unless only the other orientation has 7 columns.
    const bool transposed = arr.shape[1] != ncolumns;
    // Shape (7, 100) holds 100 depos, one per column; shape (7, 7) is read with rows as depos.
    const std::size_t ndepos = transposed ? arr.shape[1] : arr.shape[0];
    const std::vector<double> v = arr.values<double>();
    // values() returns C order even for a Fortran-ordered array, so only the orientation matters
    // here. In a 7 x 100 array, sigma_L (column 5) of depo 3 is v[5 * 100 + 3] = v[503].
    auto value = [&](std::size_t row, std::size_t col) {
        return transposed ? v[col * ndepos + row] : v[row * ncolumns + col];
    };

    IDepo::vector depos;
    depos.reserve(ndepos);
    for (std::size_t row = 0; row < ndepos; ++row) {
        double d[ncolumns];
        for (std::size_t col = 0; col < ncolumns; ++col) {
            d[col] = value(row, col);
            // A NaN is not below 0, so it is caught by the isfinite test and reported without the
            // remark on widths.
            const bool bad_width = col >= col_sigma_l && d[col] < 0;
            if (!std::isfinite(d[col]) || bad_width) {
                TARVEL_THROW(ValueError() << errmsg{where + ", row " + std::to_string(row) + ": " +
                                                    column_names[col] + " is " +
                                                    fmt::format("{}", d[col]) +
                                                    (bad_width ? " (a width must not be negative)" : "")});
            }
        }
        // The constructor takes time, position, charge, which is not the order of the columns.
        auto depo = std::make_shared<SimpleDepo>(d[col_t], Point(d[col_x], d[col_y], d[col_z]), d[col_q],
                                                 nullptr, d[col_sigma_l], d[col_sigma_t]);
        // The fields are finite by now; what is left are the depo bounds (its charge).
        if (const std::string fault = depo_fault(*depo); !fault.empty()) {
            TARVEL_THROW(ValueError() << errmsg{where + ", row " + std::to_string(row) + ": its " + fault});
        }
        depos.push_back(std::move(depo));
    }
    // An array without rows gives an empty set, not a null one, so it cannot be mistaken for the
    // end of the stream.
    return std::make_shared<SimpleDepoSet>(event, std::move(depos));
}

}  // namespace Tarvel

TARVEL_FACTORY(NpzDepoSource, Tarvel::NpzDepoSource, Tarvel::IDepoSetSource, Tarvel::IConfigurable)
