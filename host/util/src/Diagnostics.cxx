/*
 * Keeps one process-wide switch, initially on; relaxed atomics make it lock-free to share but
 * order no other data.
 */
#include "Tarvel/Diagnostics.h"

#include <atomic>

namespace Tarvel::Diagnostics {

namespace {
std::atomic<bool> g_enabled{true};
}

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void set_enabled(bool on) { g_enabled.store(on, std::memory_order_relaxed); }

}  // namespace Tarvel::Diagnostics
