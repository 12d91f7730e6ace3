// The sink's thread: work taken in order, one at a time, while the caller goes
// on; its errors back at the caller; OpenMP regions on the caller's count.
#include "Tarvel/Apps/SinkThread.h"
#include "Tarvel/Exceptions.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Tarvel;
using Tarvel::App::SinkThread;

namespace {

TEST(SinkThread, TakesWorkInOrderOneAtATime)
{
    std::vector<int> done;
    std::atomic<int> running{0}, most{0};
    {
        SinkThread sink;
        for (int k = 0; k < 20; ++k) {
            sink.hand_over([&, k] {
                most = std::max(most.load(), ++running);
                done.push_back(k);
                --running;
            });
        }
        sink.wait();
        EXPECT_EQ(done.size(), 20u);
    }
    for (int k = 0; k < 20; ++k) EXPECT_EQ(done[std::size_t(k)], k);
    EXPECT_EQ(most.load(), 1);
}

// The caller is free while the work runs: the work here waits for what the
// caller does after handing it over.
TEST(SinkThread, CallerGoesOnWhileTheWorkRuns)
{
    std::promise<void> caller_went_on;
    std::future<void> went_on = caller_went_on.get_future();
    bool saw_it = false;
    SinkThread sink;
    sink.hand_over([&] { saw_it = went_on.wait_for(std::chrono::minutes(1)) == std::future_status::ready; });
    caller_went_on.set_value();
    sink.wait();
    EXPECT_TRUE(saw_it);
}

TEST(SinkThread, ErrorOfTheWorkComesBackOnceAndStopsTheNext)
{
    const auto fails = [] { TARVEL_THROW(ValueError() << errmsg{"event 3: the file is full"}); };
    const auto message_of = [](const std::function<void()>& fn) {
        try {
            fn();
        }
        catch (const ValueError& e) {
            return message(e);
        }
        return std::string("no error");
    };
    SinkThread sink;
    bool ran = false;
    const auto next = [&] { ran = true; };
    // At the next hand-over, which then starts nothing.
    sink.hand_over(fails);
    EXPECT_EQ(message_of([&] { sink.hand_over(next); }), "event 3: the file is full");
    sink.wait();
    EXPECT_FALSE(ran);
    // At the wait for it, and once: the thread takes work again after it.
    sink.hand_over(fails);
    EXPECT_EQ(message_of([&] { sink.wait(); }), "event 3: the file is full");
    EXPECT_EQ(message_of([&] { sink.wait(); }), "no error");
    sink.hand_over(next);
    sink.wait();
    EXPECT_TRUE(ran);
    // Without waiting, once the work has ended: asked until it has.
    sink.hand_over(fails);
    std::string seen = "no error";
    for (int i = 0; i < 60000 && seen == "no error"; ++i) {
        seen = message_of([&] { sink.rethrow_if_failed(); });
        if (seen == "no error") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen, "event 3: the file is full");
    EXPECT_EQ(message_of([&] { sink.wait(); }), "no error");
}

// A job ended by an error elsewhere still finishes what its sink took.
TEST(SinkThread, EndsTheWorkItTookBeforeItStops)
{
    bool finished = false;
    {
        SinkThread sink;
        sink.hand_over([&] { finished = true; });
    }
    EXPECT_TRUE(finished);
}

// A new thread would start from the runtime's default (every core), not from
// the count the job set.
TEST(SinkThread, OpenMPRegionsRunOnTheCallersThreadCount)
{
    const int before = omp_get_max_threads();
    for (const int n : {1, 3}) {
        omp_set_num_threads(n);
        int seen = 0;
        SinkThread sink;
        sink.hand_over([&] {
#pragma omp parallel
#pragma omp single
            seen = omp_get_num_threads();
        });
        sink.wait();
        EXPECT_EQ(seen, n);
    }
    omp_set_num_threads(before);
}

}  // namespace
