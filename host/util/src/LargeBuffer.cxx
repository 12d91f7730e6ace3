// LargeBuffer: huge-page-aligned mappings for large buffers, the heap for small ones.
#include "Tarvel/LargeBuffer.h"

#include "Tarvel/Exceptions.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

namespace Tarvel {

namespace {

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
    const std::size_t span = bytes + LargeBuffer::huge_page;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = round_up(start, LargeBuffer::huge_page);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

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

LargeBuffer::~LargeBuffer() { release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_mapped(std::exchange(other.m_mapped, false)),
      m_huge(std::exchange(other.m_huge, false))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_mapped = std::exchange(other.m_mapped, false);
        m_huge = std::exchange(other.m_huge, false);
    }
    return *this;
}

void LargeBuffer::reserve(std::size_t bytes)
{
    if (bytes <= m_capacity && m_data) return;
    // The old buffer goes first: holding both at once would raise the peak.
    release();
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * huge_page) out_of_memory(bytes);
    if (bytes >= huge_page) {
        const std::size_t mapped = round_up(bytes, huge_page);
        m_data = map_aligned(mapped);
        if (!m_data) out_of_memory(bytes);
        m_capacity = mapped;
        m_mapped = true;
        // Advice only: where it is refused the buffer works on small pages.
        m_huge = huge_pages_offered() && madvise(m_data, mapped, MADV_HUGEPAGE) == 0;
    }
    else {
        const std::size_t held = round_up(std::max<std::size_t>(bytes, 1), alignment);
        m_data = std::aligned_alloc(alignment, held);
        if (!m_data) out_of_memory(bytes);
        m_capacity = held;
    }
}

void LargeBuffer::release() noexcept
{
    if (m_mapped) {
        munmap(m_data, m_capacity);
    }
    else {
        std::free(m_data);
    }
    m_data = nullptr;
    m_capacity = 0;
    m_mapped = m_huge = false;
}

}  // namespace Tarvel
