// The merge of the branches' frames of one event.
#include "Tarvel/Apps/FrameFanIn.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Tarvel;
using App::BranchFrame;

namespace {

// Gives one trace per listed channel, in list order, so an empty list gives an empty vector. The
// first charge equals the channel number.
ITrace::vector traces(std::initializer_list<int> channels)
{
    ITrace::vector ret;
    // The cast is needed because braces refuse the narrowing of an int variable to float.
    for (int ch : channels) ret.push_back(std::make_shared<SimpleTrace>(ch, 2, ITrace::ChargeSequence{float(ch), 1}));
    return ret;
}

// A frame as a Digitizer leaves it: every channel masked and with a baseline.
IFrame::pointer digitized(std::initializer_list<int> channels, IFrame::Truth truth)
{
    IFrame::ChannelMaskMap masks;
    auto baselines = std::make_shared<IFrame::Baselines>();
    for (int ch : channels) {
        // Baselines differ by channel, 105 for channel 5 and 109 for channel 9, so a value merged
        // under the wrong channel shows.
        masks["digitized"][ch] = {{0, 10}};
        (*baselines)[ch] = 100.0f + ch;
    }
    // The truth pointer is set even for an empty list, so digitized({2}, {}) still counts as a
    // frame with truth.
    return std::make_shared<SimpleFrame>(7, 1.5, traces(channels), 0.5, masks,
                                         std::make_shared<const IFrame::Truth>(std::move(truth)), baselines);
}

// The defaults equal the ident, time and tick that digitized() uses, so a caller that changes one
// argument makes a frame that differs in that alone. No masks, truth or baselines are passed.
IFrame::pointer plain(std::initializer_list<int> channels, int ident = 7, double time = 1.5, double tick = 0.5)
{
    return std::make_shared<SimpleFrame>(ident, time, traces(channels), tick);
}

}  // namespace

TEST(FrameFanIn, MergesTracesMasksBaselinesAndTruthInBranchOrder)
{
    // Branch 0 holds the higher channels 5 and 6 and lists its truth unsorted, so branch order and
    // channel order give different results below.
    const auto merged = App::fan_in({{"branch 0 (A)", digitized({5, 6}, {{6, 3, 1.0f}, {5, 4, 2.0f}, {5, 1, 3.0f}})},
                                     {"branch 1 (B)", digitized({1, 9}, {{1, 2, 4.0f}, {9, 0, 5.0f}})}});
    EXPECT_EQ(merged->ident(), 7);
    EXPECT_EQ(merged->time(), 1.5);
    EXPECT_EQ(merged->tick(), 0.5);
    std::vector<int> channels;
    for (const auto& t : *merged->traces()) channels.push_back(t->channel());
    EXPECT_EQ(channels, (std::vector<int>{5, 6, 1, 9})) << "the branches' traces in branch order";

    const auto masks = merged->masks();
    // Both branches use the same label, which must stay one entry holding 2 + 2 channels.
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks.at("digitized").size(), 4u);
    const IFrame::Baselines want_baselines{{1, 101.0f}, {5, 105.0f}, {6, 106.0f}, {9, 109.0f}};
    EXPECT_EQ(*merged->baselines(), want_baselines);

    // Channel then tick order, as a frame's truth is.
    std::vector<std::pair<int, int>> truth;
    // Sorting runs across branches: channel 1 of the second branch comes first, and channel 5 has
    // tick 1 before tick 4 although it was given the other way round.
    for (const auto& d : *merged->truth()) truth.emplace_back(d.channel, d.tick);
    EXPECT_EQ(truth, (std::vector<std::pair<int, int>>{{1, 2}, {5, 1}, {5, 4}, {6, 3}, {9, 0}}));
}

TEST(FrameFanIn, FramesWithoutExtrasMergeToAFrameWithout)
{
    // A branch without traces is accepted and adds nothing: 1 + 1 + 0 traces.
    const auto merged = App::fan_in({{"a", plain({1})}, {"b", plain({2})}, {"c", plain({})}});
    EXPECT_EQ(merged->traces()->size(), 2u);
    EXPECT_TRUE(merged->masks().empty());
    // Absent extras stay null pointers and don't become empty containers; the refusals below
    // depend on that difference.
    EXPECT_FALSE(merged->baselines());
    EXPECT_FALSE(merged->truth());
}

TEST(FrameFanIn, RefusesFramesThatDoNotMerge)
{
    // The truth is empty but not null: a frame carries truth by having the pointer, whatever the
    // number of entries.
    const auto with_truth = std::make_shared<SimpleFrame>(7, 1.5, traces({2}), 0.5, IFrame::ChannelMaskMap{},
                                                          std::make_shared<const IFrame::Truth>());
    const auto with_baselines = std::make_shared<SimpleFrame>(7, 1.5, traces({2}), 0.5, IFrame::ChannelMaskMap{},
                                                              nullptr, std::make_shared<const IFrame::Baselines>());
    // The mask names channel 1 whatever channels the traces have, so two such frames can clash in
    // the mask alone.
    IFrame::ChannelMaskMap bad_mask;
    bad_mask["bad"][1] = {{0, 3}};
    const auto masked = [&](std::initializer_list<int> channels) {
        return std::make_shared<SimpleFrame>(7, 1.5, traces(channels), 0.5, bad_mask);
    };
    // Each second frame is merged after plain({1}). The digitized one differs in masks, truth and
    // baselines at once, and the mask is the difference reported.
    const struct {
        const char* what;
        IFrame::pointer second;
        std::string message;
    } cases[] = {
        {"idents", plain({2}, 8), "branch 0 (A) gives a frame of ident 7 and branch 1 (B) one of ident 8"},
        {"times", plain({2}, 7, 2.5), "branch 0 (A) gives a frame of time 1.5 and branch 1 (B) one of time 2.5"},
        {"ticks", plain({2}, 7, 1.5, 1.0), "branch 0 (A) gives a frame of tick 0.5 and branch 1 (B) one of tick 1"},
        {"a shared channel", plain({3, 1}),
         "channel 1 has traces in branch 0 (A) and in branch 1 (B); a channel belongs to one branch"},
        {"ADC counts in one branch", digitized({2}, {}),
         "the frame of branch 1 (B) carries the mask \"digitized\" and that of branch 0 (A) does not"},
        {"truth in one branch", with_truth,
         "the frame of branch 1 (B) carries truth and that of branch 0 (A) does not"},
        {"baselines in one branch", with_baselines,
         "the frame of branch 1 (B) carries baselines and that of branch 0 (A) does not"},
        {"no frame", nullptr, "branch 1 (B) gave no frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            App::fan_in({{"branch 0 (A)", plain({1})}, {"branch 1 (B)", c.second}});
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "merged";
        }
        catch (const ValueError& err) {
            EXPECT_NE(message(err).find(c.message), std::string::npos) << message(err);
        }
    }
    // A channel in one mask label of two branches, their traces apart.
    try {
        // Traces on channels 4 and 5 don't collide, so the refusal can come only from channel 1 of
        // the shared mask.
        App::fan_in({{"branch 0 (A)", masked({4})}, {"branch 1 (B)", masked({5})}});
        ADD_FAILURE() << "merged";
    }
    catch (const ValueError& err) {
        EXPECT_NE(message(err).find("channel 1 has the mask \"bad\" in branch 0 (A) and in branch 1 (B)"),
                  std::string::npos)
            << message(err);
    }
}
