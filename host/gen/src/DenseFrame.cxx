#include "Tarvel/Gen/DenseFrame.h"

#include "Tarvel/Exceptions.h"

#include <algorithm>
#include <unordered_map>

namespace Tarvel {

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
    if (nticks == 0) {
        for (const auto& tr : *traces) nticks = std::max(nticks, tr->tbin() + int(tr->charge().size()));
    }
    dense.nticks = nticks;

    std::unordered_map<int, std::size_t> rows;
    for (std::size_t i = 0; i < dense.channels.size(); ++i) rows.emplace(dense.channels[i], i);
    dense.samples.assign(dense.channels.size() * std::size_t(nticks), 0.0f);
    for (const auto& tr : *traces) {
        const auto row = rows.find(tr->channel());
        if (row == rows.end()) {
            TARVEL_THROW(ValueError() << errmsg{who + ": frame " + std::to_string(frame.ident()) +
                                                " has a trace on channel " + std::to_string(tr->channel()) +
                                                ", which anode '" + anode_name + "' does not read out"});
        }
        const auto& q = tr->charge();
        const int first = std::max(0, -tr->tbin());
        const int last = std::min(int(q.size()), nticks - tr->tbin());
        const std::size_t row_start = row->second * std::size_t(nticks);
        for (int i = first; i < last; ++i) {
            dense.samples[row_start + std::size_t(tr->tbin() + i)] += q[std::size_t(i)];
        }
    }
    return dense;
}

}  // namespace Tarvel
