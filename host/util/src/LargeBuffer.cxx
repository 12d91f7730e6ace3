// LargeBuffer: huge-page-aligned mappings for large buffers, the heap for small ones.
#include "Tarvel/LargeBuffer.h"

#include "Tarvel/Exceptions.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace Tarvel {

namespace {

constexpr std::size_t huge_page = LargeBuffer::huge_page;

std::size_t round_up(std::size_t n, std::size_t multiple) { return (n + multiple - 1) / multiple * multiple; }

[[noreturn]] void out_of_memory(std::size_t bytes)
{
    TARVEL_THROW(RuntimeError() << errmsg{"LargeBuffer: cannot allocate a buffer of " +
                                          std::to_string(bytes) + " bytes"});
}

/// `bytes` (a multiple of the huge page) of fresh anonymous memory starting on
/// a huge page: a mapping one huge page longer, its unaligned ends unmapped.
void* map_aligned(std::size_t bytes)
{
    const std::size_t span = bytes + huge_page;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = round_up(start, huge_page);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    return reinterpret_cast<void*>(aligned);
}

constexpr std::size_t small_page = 4096;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it with EINVAL
#endif

/// Fault `bytes` of a fresh mapping in before its first use, a huge page's
/// span per task on the OpenMP threads. Faulted in by the loops that first
/// write it, a buffer's pages are met by many threads at once in neighbouring
/// places, and threads faulting pages of one page table wait for each other
/// on its lock: at 15 threads that made the system time of a job larger than
/// its user time. Here each task owns whole page tables, and the kernel
/// populates a span in one call instead of a fault per page.
void populate(void* memory, std::size_t bytes) noexcept
{
    char* const begin = static_cast<char*>(memory);
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t start = first / huge_page * huge_page;
    const long spans = long((first + bytes - start + huge_page - 1) / huge_page);
    const auto populate_span = [&](long k) {
        char* const lo = std::max(begin, reinterpret_cast<char*>(start + std::size_t(k) * huge_page));
        char* const hi = std::min(begin + bytes, reinterpret_cast<char*>(start + std::size_t(k + 1) * huge_page));
        if (madvise(lo, std::size_t(hi - lo), MADV_POPULATE_WRITE) == 0 || errno != EINVAL) return;
        // Unknown to an older kernel: touch each page instead (the memory is
        // fresh, so a zero keeps its content). Other refusals, such as no
        // memory, leave the pages to be faulted in at their first use.
        for (char* page = lo; page < hi; page += small_page) *reinterpret_cast<volatile char*>(page) = 0;
    };
    if (omp_in_parallel() || spans < 2) {
        for (long k = 0; k < spans; ++k) populate_span(k);
        return;
    }
#pragma omp parallel for schedule(static)
    for (long k = 0; k < spans; ++k) populate_span(k);
}

/// The length of the mapping that holds `bytes` (at least a huge page).
std::size_t mapped_length(std::size_t bytes)
{
    return round_up(bytes, LargeBuffer::huge_pages_used() ? huge_page : small_page);
}

/// Unmap `bytes` of a mapping, emptied first a span at a time on a few
/// OpenMP threads. Unmapping frees the pages on one thread while it holds the
/// address space's lock, which every other thread's mapping (a large heap
/// allocation) waits for: a job's sink, writing while the simulation gives
/// back its buffers, stood still for the whole of it. Emptying a span holds
/// the lock only for that span, and shared; beyond a few threads at once the
/// kernel's own locks of the freed pages set the pace.
void unmap(void* memory, std::size_t bytes) noexcept
{
    constexpr std::size_t span = 8 * huge_page;
    constexpr int emptying_threads = 4;
    char* const begin = static_cast<char*>(memory);
    const long spans = long(bytes / span);
#pragma omp parallel for num_threads(emptying_threads) schedule(static) if (spans > 1 && !omp_in_parallel())
    for (long k = 0; k < spans; ++k) madvise(begin + std::size_t(k) * span, span, MADV_DONTNEED);
    munmap(memory, bytes);
}

}  // namespace

void* allocate_large(std::size_t bytes)
{
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * huge_page) out_of_memory(bytes);
    if (bytes < huge_page) {
        void* memory = std::aligned_alloc(LargeBuffer::alignment,
                                          round_up(std::max<std::size_t>(bytes, 1), LargeBuffer::alignment));
        if (!memory) out_of_memory(bytes);
        return memory;
    }
    const std::size_t mapped = mapped_length(bytes);
    if (!LargeBuffer::huge_pages_used()) {
        // Page-aligned where the kernel puts it: buffers of a huge page's
        // alignment all start on the same cache sets, which slows loops that
        // read many of them side by side.
        void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) out_of_memory(bytes);
        populate(memory, mapped);
        return memory;
    }
    void* memory = map_aligned(mapped);
    if (!memory) out_of_memory(bytes);
    // Advice only: where it is refused the memory works on small pages.
    madvise(memory, mapped, MADV_HUGEPAGE);
    populate(memory, mapped);
    return memory;
}

void release_large(void* memory, std::size_t bytes) noexcept
{
    if (!memory) return;
    if (bytes < huge_page) {
        std::free(memory);
    }
    else {
        unmap(memory, mapped_length(bytes));
    }
}

bool LargeBuffer::huge_pages_offered()
{
    // The selected mode is the bracketed one, e.g. "always [madvise] never".
    static const bool offered = [] {
        std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        std::getline(in, modes);
        return modes.find("[always]") != std::string::npos ||
               modes.find("[madvise]") != std::string::npos;
    }();
    return offered;
}

bool LargeBuffer::huge_pages_used()
{
    static const bool used = [] {
        const char* asked = std::getenv("TARVEL_HUGE_PAGES");
        return asked && std::string(asked) == "1" && huge_pages_offered();
    }();
    return used;
}

LargeBuffer::~LargeBuffer() { release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_capacity(std::exchange(other.m_capacity, 0))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void LargeBuffer::reserve(std::size_t bytes)
{
    if (bytes <= m_capacity && m_data) return;
    // The old buffer goes first: holding both at once would raise the peak.
    release();
    m_data = allocate_large(bytes);
    m_capacity = bytes < huge_page ? bytes : mapped_length(bytes);
}

void LargeBuffer::release() noexcept
{
    release_large(m_data, m_capacity);
    m_data = nullptr;
    m_capacity = 0;
}

}  // namespace Tarvel
