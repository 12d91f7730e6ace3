// DenseFrame: the dense array is the same, sample for sample, at any OpenMP
// thread count (the rows are filled side by side), and the faults it reports
// are the first in frame order.
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/DenseFrame.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

using namespace Tarvel;

namespace {

const int thread_counts[] = {1, 2, 4};

/// Runs body at each thread count, restoring the caller's count after.
template <typename Body>
void at_each_thread_count(const Body& body)
{
    const int before = omp_get_max_threads();
    for (const int threads : thread_counts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        omp_set_num_threads(threads);
        body();
    }
    omp_set_num_threads(before);
}

IFrame::pointer frame_of(const ITrace::vector& traces)
{
    return std::make_shared<SimpleFrame>(7, 0.0, traces, 0.5);
}

ITrace::pointer trace(int channel, int tbin, ITrace::ChargeSequence charge)
{
    return std::make_shared<SimpleTrace>(channel, tbin, std::move(charge));
}

/// The frame's traces added one after another into channel -> ticks, the
/// samples outside [0, nticks) left out.
std::map<int, std::vector<float>> added_in_order(const ITrace::vector& traces, int nticks)
{
    std::map<int, std::vector<float>> rows;
    for (const auto& tr : traces) {
        auto& row = rows.try_emplace(tr->channel(), std::size_t(nticks), 0.0f).first->second;
        for (std::size_t i = 0; i < tr->charge().size(); ++i) {
            const int tick = tr->tbin() + int(i);
            if (tick >= 0 && tick < nticks) row[std::size_t(tick)] += tr->charge()[i];
        }
    }
    return rows;
}

}  // namespace

// Many channels, out of order, each with traces that overlap in an order
// float sums notice (1 + 1e8 - 1e8 is 0, -1e8 + 1e8 + 1 is 1), some starting
// before the frame or running past its end.
TEST(DenseFrame, SamplesAreTheFrameOrderSumsAtAnyThreadCount)
{
    const int nticks = 40;
    ITrace::vector traces;
    for (int k = 0; k < 300; ++k) {
        const int channel = 1000 - 3 * (k % 97);
        const int tbin = k % 50 - 5;
        traces.push_back(trace(channel, tbin, {1.0f, 0.5f * float(k)}));
        traces.push_back(trace(channel, tbin, {1e8f, 1e8f}));
        traces.push_back(trace(channel, tbin, {-1e8f, -1e8f}));
    }
    const auto expected = added_in_order(traces, nticks);
    at_each_thread_count([&] {
        const DenseFrame dense = dense_frame(*frame_of(traces), nullptr, "", nticks, "test");
        ASSERT_EQ(dense.channels.size(), expected.size());
        ASSERT_EQ(dense.nticks, nticks);
        std::size_t row = 0;
        for (const auto& [channel, samples] : expected) {
            ASSERT_EQ(dense.channels[row], channel);
            EXPECT_EQ(0, std::memcmp(samples.data(), dense.samples.data() + row * std::size_t(nticks),
                                     samples.size() * sizeof(float)))
                << "channel " << channel;
            ++row;
        }
    });
}

TEST(DenseFrame, FirstTraceOnAChannelWithoutARowIsNamed)
{
    struct ChannelsOnly : IAnodePlane {
        int ident() const override { return 0; }
        int nfaces() const override { return 0; }
        IAnodeFace::vector faces() const override { return {}; }
        std::vector<int> channels() const override { return {1, 2}; }
    } anode;
    const ITrace::vector traces = {trace(1, 0, {1}), trace(5, 0, {1}), trace(2, 0, {1}), trace(9, 0, {1})};
    at_each_thread_count([&] {
        try {
            dense_frame(*frame_of(traces), &anode, "two", 4, "Sink");
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("Sink: frame 7 has a trace on channel 5, which anode 'two'"),
                      std::string::npos)
                << e.what();
        }
    });
}

TEST(DenseFrame, FirstSampleNotFiniteIsNamed)
{
    const int nticks = 1000;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ITrace::vector traces;
    for (int channel = 0; channel < 64; ++channel) traces.push_back(trace(channel, 0, ITrace::ChargeSequence(nticks, 1.0f)));
    traces.push_back(trace(40, 900, {inf}));
    traces.push_back(trace(33, 999, {nan}));
    traces.push_back(trace(60, 3, {nan}));
    at_each_thread_count([&] {
        const DenseFrame dense = dense_frame(*frame_of(traces), nullptr, "", nticks, "test");
        try {
            require_finite(dense, 7, "AddNoise");
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("AddNoise: frame 7, channel 33, tick 999: sample is nan"),
                      std::string::npos)
                << e.what();
        }
    });
}
