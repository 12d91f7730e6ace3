/*
 * Lays a frame's traces out as one array of channels by ticks and checks the result. dense_frame
 * fixes the rows and the tick count, has the size checked before it allocates, sorts the traces
 * into rows and then sums them row by row in parallel. For a frame in ADC counts it also records
 * which ticks the traces cover and refuses gaps. require_frame_size makes the size check alone,
 * ahead of any frame, and require_finite searches a finished array for bad samples.
 */
#include "Tarvel/Gen/DenseFrame.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/Digitizer.h"
#include "Tarvel/ParallelErrors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Tarvel {

namespace {

// The first tick in [0, nticks) that none of the (first, end) spans covers, or nticks.
int first_uncovered(std::vector<std::pair<int, int>> spans, int nticks)
{
    // Once sorted by start, the spans can be walked once, and the first one starting beyond
    // `covered` proves a gap. Spans (0, 5), (3, 8), (10, 12) with 12 ticks move `covered` to 5,
    // then 8, and stop there: tick 8 is returned.
    std::sort(spans.begin(), spans.end());
    int covered = 0;
    for (const auto& [first, end] : spans) {
        if (first > covered) break;
        // A span lying inside an earlier one ends sooner, so the maximum keeps it from pulling the
        // mark back.
        covered = std::max(covered, end);
    }
    // Spans may run past the array; the cut makes a result equal to nticks mean full cover.
    return std::min(covered, nticks);
}

// Samples of an ADC frame are counts a digitiser made: a row or tick of the
// dense array that no trace covers would be an invented count (0 ADC, far
// below the baseline), so it is refused rather than padded.
void require_counts_cover(const IFrame& frame, const DenseFrame& dense,
                          const std::vector<std::vector<std::pair<int, int>>>& spans, const std::string& who)
{
    // A channel without traces has an empty span list, so it is reported at tick 0 unless the
    // array has no ticks.
    for (std::size_t row = 0; row < spans.size(); ++row) {
        const int tick = first_uncovered(spans[row], dense.nticks);
        if (tick == dense.nticks) continue;
        TARVEL_THROW(ValueError() << errmsg{
                         who + ": frame " + std::to_string(frame.ident()) + " is in ADC counts, but channel " +
                         std::to_string(dense.channels[row]) + " has no count at tick " + std::to_string(tick) +
                         " of the " + std::to_string(dense.nticks) +
                         " ticks asked for: padding would write counts no digitiser made (give the Digitizer "
                         "the same \"nticks\", or leave \"nticks\" out of both)"});
    }
}

// The traces of each row, in frame order; a trace on a channel without a row
// raises ValueError, the first such trace in frame order.
std::vector<std::vector<std::size_t>> traces_by_row(const IFrame& frame, const ITrace::vector& traces,
                                                    const std::unordered_map<int, std::size_t>& rows,
                                                    const std::string& anode_name, const std::string& who)
{
    std::vector<std::vector<std::size_t>> by_row(rows.size());
    // Done serially and before the parallel fill, which is what keeps both the order within a row
    // and the choice of the reported trace fixed.
    for (std::size_t index = 0; index < traces.size(); ++index) {
        const int channel = traces[index]->channel();
        const auto row = rows.find(channel);
        if (row == rows.end()) {
            TARVEL_THROW(ValueError() << errmsg{who + ": frame " + std::to_string(frame.ident()) +
                                                " has a trace on channel " + std::to_string(channel) +
                                                ", which anode '" + anode_name + "' does not read out"});
        }
        by_row[row->second].push_back(index);
    }
    return by_row;
}

void require_dense_size(std::size_t nchannels, const std::string& channels, int nticks, const std::string& ticks,
                        const std::string& who)
{
    require_array_size(who, "a dense frame", {{double(nchannels), channels}, {double(nticks), ticks}});
}

}  // namespace

void require_frame_size(const IAnodePlane* anode, const std::string& anode_name, int nticks,
                        const std::string& who)
{
    // Without an anode the rows come from the frame, and with nticks 0 so do the ticks, so there
    // is no size to check until dense_frame has the frame.
    if (!anode || nticks == 0) return;
    require_dense_size(anode->channels().size(), "channels of anode '" + anode_name + "'", nticks,
                       "\"nticks\"", who);
}

// With an anode, the rows are its channels in its order, including those without a trace, which
// stay at zero; otherwise they are the distinct channels of the traces, ascending. nticks 0 means
// as many ticks as the traces reach, and any other value cuts or pads to that length.
DenseFrame dense_frame(const IFrame& frame, const IAnodePlane* anode, const std::string& anode_name,
                       int nticks, const std::string& who)
{
    const auto traces = frame.traces();
    DenseFrame dense;
    if (anode) {
        dense.channels = anode->channels();
    }
    else {
        for (const auto& tr : *traces) dense.channels.push_back(tr->channel());
        std::sort(dense.channels.begin(), dense.channels.end());
        dense.channels.erase(std::unique(dense.channels.begin(), dense.channels.end()), dense.channels.end());
    }
    const bool reached = nticks == 0;
    if (reached) {
        // The maximum starts from 0, so traces that end before tick 0 cannot make the count
        // negative.
        for (const auto& tr : *traces) nticks = std::max(nticks, tr->tbin() + int(tr->charge().size()));
    }
    // Must come before the samples are allocated, so that an excessive size ends in a message
    // naming what caused it.
    require_dense_size(dense.channels.size(),
                       anode ? "channels of anode '" + anode_name + "'" : "channels of the frame's traces", nticks,
                       reached ? "ticks the frame's traces reach" : "\"nticks\"", who);
    dense.nticks = nticks;

    std::unordered_map<int, std::size_t> rows;
    for (std::size_t i = 0; i < dense.channels.size(); ++i) rows.emplace(dense.channels[i], i);
    const std::vector<std::vector<std::size_t>> by_row = traces_by_row(frame, *traces, rows, anode_name, who);
    // Row-major: the sample of a row at tick t is at row * nticks + t. Zeros are needed since
    // traces are added, not copied, and may overlap.
    dense.samples.assign(dense.channels.size() * std::size_t(nticks), 0.0f);
    const bool adc = is_digitized(frame);
    // Sized ahead so that each row appends only to its own list and the threads need no lock.
    std::vector<std::vector<std::pair<int, int>>> spans(adc ? dense.channels.size() : 0);
    // Rows side by side, each row's traces added in frame order, so that every
    // sample is the same sum at any thread count.
    const long nrows = long(by_row.size());
    // An exception must not leave the body of an OpenMP loop, so each row runs inside errors.run
    // and rethrow waits until the loop has ended.
    ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 16)
    for (long row = 0; row < nrows; ++row) {
        errors.run([&] {
            float* samples = dense.samples.data() + std::size_t(row) * std::size_t(nticks);
            for (const std::size_t index : by_row[std::size_t(row)]) {
                const ITrace& tr = *(*traces)[index];
                const auto& q = tr.charge();
                // Clips the trace to the array. With nticks 10 and five samples, tbin -2 gives
                // first 2 and last 5, filling ticks 0 to 2; tbin 8 gives first 0 and last 2,
                // filling ticks 8 and 9. A trace wholly outside gives first >= last and adds
                // nothing.
                const int first = std::max(0, -tr.tbin());
                const int last = std::min(int(q.size()), nticks - tr.tbin());
                for (int i = first; i < last; ++i) samples[tr.tbin() + i] += q[std::size_t(i)];
                // The span is stored unclipped; first_uncovered copes with a negative start and
                // with an end past the array.
                if (adc) spans[std::size_t(row)].emplace_back(tr.tbin(), tr.tbin() + int(q.size()));
            }
        });
    }
    errors.rethrow();
    if (adc) require_counts_cover(frame, dense, spans, who);
    return dense;
}

void require_finite(const DenseFrame& dense, int frame, const std::string& who, const std::string& what)
{
    // Searched side by side; the first sample that is not finite is reported.
    const long n = long(dense.samples.size());
    // n stands for "none found". Each thread keeps its lowest bad index and the reduction takes
    // the smallest, so the same sample is reported at any thread count.
    long first_bad = n;
#pragma omp parallel for reduction(min : first_bad) schedule(static)
    for (long i = 0; i < n; ++i) {
        if (!std::isfinite(dense.samples[std::size_t(i)])) first_bad = std::min(first_bad, i);
    }
    if (first_bad == n) return;
    // Splits the flat index back into row and tick: with 100 ticks, index 250 is row 2, tick 50.
    // nticks cannot be 0 here, since a sample was found.
    const std::size_t i = std::size_t(first_bad), nticks = std::size_t(dense.nticks);
    TARVEL_THROW(ValueError() << errmsg{fmt::format("{}: frame {}, channel {}, tick {}: {} is {}", who, frame,
                                                    dense.channels[i / nticks], i % nticks, what, dense.samples[i])});
}

}  // namespace Tarvel
