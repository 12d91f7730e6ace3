// Merging the frames of pipeline branches.
#include "Tarvel/Apps/FrameFanIn.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/SimpleFrame.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace Tarvel::App {

namespace {

// Never returns, so the code after a check in this file can rely on what was checked.
[[noreturn]] void refuse(const std::string& why)
{
    TARVEL_THROW(ValueError() << errmsg{"merging the frames of the branches: " + why});
}

template <typename T>
void require_same(const std::vector<BranchFrame>& frames, const char* what, T (IFrame::*get)() const)
{
    // Reads the first frame through a pointer to a getter, which lets one template serve ident,
    // time and tick. Needs at least one frame and no null ones, as fan_in makes sure beforehand.
    // The comparison is exact, with no tolerance.
    const T first = (*frames.front().frame.*get)();
    for (const auto& bf : frames) {
        const T value = (*bf.frame.*get)();
        if (value == first) continue;
        refuse(fmt::format("{} gives a frame of {} {} and {} one of {} {}; the branches must make frames of "
                           "one readout",
                           frames.front().branch, what, first, bf.branch, what, value));
    }
}

// Whether a branch carries something, which every branch must or none.
template <typename Carries>
bool carried_by_all(const std::vector<BranchFrame>& frames, const std::string& what, Carries&& carries)
{
    // The first frame sets the expectation and one that differs is enough to refuse, so the value
    // returned at the end holds for every branch.
    const bool first = carries(*frames.front().frame);
    for (const auto& bf : frames) {
        if (carries(*bf.frame) == first) continue;
        // Sorts out which side carries the data, so the message reads right both ways: if the
        // first frame lacks truth and the third has it, the third is named as carrying it.
        const auto& with = first ? frames.front() : bf;
        const auto& without = first ? bf : frames.front();
        refuse(fmt::format("the frame of {} carries {} and that of {} does not; the branches must treat their "
                           "frames alike",
                           with.branch, what, without.branch));
    }
    return first;
}

// Channel to the branch that claimed it, for one kind of per-channel data.
class Claims {
public:
    explicit Claims(std::string what) : m_what(std::move(what)) {}
    void claim(int channel, std::size_t branch, const std::vector<BranchFrame>& frames)
    {
        // emplace leaves an earlier owner in place and hands it back. If branch 0 holds channel 5,
        // a second claim by branch 0 passes, as with several traces on one channel, while a claim
        // by branch 1 is refused.
        const auto [it, fresh] = m_owner.emplace(channel, branch);
        if (fresh || it->second == branch) return;
        refuse(fmt::format("channel {} has {} in {} and in {}; a channel belongs to one branch", channel, m_what,
                           frames[it->second].branch, frames[branch].branch));
    }

private:
    std::string m_what;
    // The branch is kept as an index into the frames, so every claim on one object must pass the
    // same vector.
    std::map<int, std::size_t> m_owner;
};

// Checks the labels of all branches before merging any channel, so a label that only one branch
// lacks is refused whichever branch that is.
IFrame::ChannelMaskMap merged_masks(const std::vector<BranchFrame>& frames)
{
    IFrame::ChannelMaskMap merged;
    for (const auto& bf : frames) {
        for (const auto& [label, channels] : bf.frame->masks()) {
            // Called for its refusal alone; the result is not needed. The capture gives label a
            // new name because a structured binding cannot be captured directly in C++17.
            carried_by_all(frames, "the mask \"" + label + "\"",
                           [&label = label](const IFrame& f) { return f.masks().count(label) > 0; });
        }
    }
    // One set of claims per label: two branches may not share a channel under the same label, but
    // may hold it under different ones.
    std::map<std::string, Claims> claims;
    for (std::size_t b = 0; b < frames.size(); ++b) {
        for (const auto& [label, channels] : frames[b].frame->masks()) {
            Claims& owner = claims.try_emplace(label, "the mask \"" + label + "\"").first->second;
            for (const auto& [channel, ranges] : channels) {
                owner.claim(channel, b, frames);
                merged[label][channel] = ranges;
            }
        }
    }
    return merged;
}

// Null when no branch has baselines, which keeps "none" apart from an empty map.
std::shared_ptr<const IFrame::Baselines> merged_baselines(const std::vector<BranchFrame>& frames)
{
    if (!carried_by_all(frames, "baselines", [](const IFrame& f) { return bool(f.baselines()); })) return nullptr;
    auto merged = std::make_shared<IFrame::Baselines>();
    Claims claims("a baseline");
    for (std::size_t b = 0; b < frames.size(); ++b) {
        for (const auto& [channel, level] : *frames[b].frame->baselines()) {
            // Must come before the emplace, which would silently keep the first level if another
            // branch had the channel too.
            claims.claim(channel, b, frames);
            merged->emplace(channel, level);
        }
    }
    return merged;
}

// No channel is claimed here: deposits are a list, and several branches may add to the same
// channel.
std::shared_ptr<const IFrame::Truth> merged_truth(const std::vector<BranchFrame>& frames)
{
    if (!carried_by_all(frames, "truth", [](const IFrame& f) { return bool(f.truth()); })) return nullptr;
    auto merged = std::make_shared<IFrame::Truth>();
    for (const auto& bf : frames) {
        const auto truth = bf.frame->truth();
        merged->insert(merged->end(), truth->begin(), truth->end());
    }
    // Orders by channel, then tick, and deposits equal in both stay in branch order. Channel 7
    // tick 30 from one branch, with channel 7 tick 10 and channel 3 tick 50 from another, come out
    // as 3/50, 7/10, 7/30.
    std::stable_sort(merged->begin(), merged->end(), [](const IFrame::Deposit& a, const IFrame::Deposit& b) {
        return a.channel != b.channel ? a.channel < b.channel : a.tick < b.tick;
    });
    return merged;
}

}  // namespace

IFrame::pointer fan_in(const std::vector<BranchFrame>& frames)
{
    // These two checks come first because everything below reads frames.front() and dereferences
    // each frame.
    if (frames.empty()) refuse("there are none");
    for (const auto& bf : frames) {
        if (!bf.frame) refuse(bf.branch + " gave no frame");
    }
    require_same(frames, "ident", &IFrame::ident);
    require_same(frames, "time", &IFrame::time);
    require_same(frames, "tick", &IFrame::tick);

    // Gathers the trace pointers in branch order, without touching the samples. A channel may have
    // several traces, provided they come from one branch.
    ITrace::vector traces;
    Claims claims("traces");
    for (std::size_t b = 0; b < frames.size(); ++b) {
        for (const auto& trace : *frames[b].frame->traces()) {
            claims.claim(trace->channel(), b, frames);
            traces.push_back(trace);
        }
    }
    // In this order, so the mark of what was done to the frames is the one named.
    IFrame::ChannelMaskMap masks = merged_masks(frames);
    auto baselines = merged_baselines(frames);
    auto truth = merged_truth(frames);
    // ident, time and tick were found equal above, so the first frame's values speak for all.
    const IFrame& first = *frames.front().frame;
    return std::make_shared<SimpleFrame>(first.ident(), first.time(), std::move(traces), first.tick(),
                                         std::move(masks), std::move(truth), std::move(baselines));
}

}  // namespace Tarvel::App
