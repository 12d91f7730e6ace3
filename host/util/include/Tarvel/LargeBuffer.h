/// Uninitialised memory for a large array that a job keeps and reuses from
/// one event to the next.
///
/// A buffer of at least one huge page (2 MiB) is mapped on its own, so that
/// its memory goes back to the system when it is released and the heap's
/// reuse of freed memory does not depend on it. With TARVEL_HUGE_PAGES=1 in
/// the environment it is aligned to a huge page and advised onto transparent
/// huge pages where the kernel offers them (its mode "always" or "madvise"):
/// first touching it then takes one page fault per 2 MiB instead of one per
/// 4 KiB, but a kernel that has to reclaim or assemble the huge pages at
/// that fault can take longer than the small pages would, and buffers that
/// all start on a huge page share their cache sets, so it is off by default.
/// A mapped buffer is faulted in when it is made, a huge page's span per
/// OpenMP thread. A smaller buffer comes from the heap, cache-line aligned.
#ifndef TARVEL_LARGEBUFFER_H
#define TARVEL_LARGEBUFFER_H

#include <cstddef>
#include <limits>
#include <new>

namespace Tarvel {

/// bytes of uninitialised memory, mapped on their own as described above from
/// a huge page on, else from the heap (cache-line aligned); RuntimeError
/// naming the size when they are not there.
void* allocate_large(std::size_t bytes);
/// Give back what allocate_large(bytes) gave, with the same bytes.
void release_large(void* memory, std::size_t bytes) noexcept;

/// A standard allocator on allocate_large: a vector of it keeps a large
/// array in memory mapped as a LargeBuffer's is.
template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { release_large(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
    friend bool operator!=(const LargeAllocator&, const LargeAllocator&) { return false; }
};

class LargeBuffer {
public:
    static constexpr std::size_t huge_page = std::size_t(2) << 20;
    /// The alignment of every buffer's start (at least; a mapped one starts
    /// on a page, on a huge page when huge_pages_used()).
    static constexpr std::size_t alignment = 64;

    LargeBuffer() = default;
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    /// Room for at least `bytes`: a buffer that holds less is replaced by a
    /// larger one (its content is lost), one that holds enough is kept as it
    /// is. Raises RuntimeError naming the size when the memory is not there.
    void reserve(std::size_t bytes);
    /// The memory as an array of T (at least capacity() / sizeof(T) of them).
    template <typename T>
    T* as() const
    {
        return static_cast<T*>(m_data);
    }
    /// Bytes the buffer holds (0 before the first reserve).
    std::size_t capacity() const { return m_capacity; }
    /// Whether it is mapped on its own and advised onto transparent huge pages.
    bool huge_pages() const { return m_capacity >= huge_page && huge_pages_used(); }

    /// Whether the kernel offers transparent huge pages to madvise().
    static bool huge_pages_offered();
    /// Whether large buffers are advised onto them: offered, and asked for
    /// with TARVEL_HUGE_PAGES=1 (read once, at the first large buffer).
    static bool huge_pages_used();

private:
    void release() noexcept;

    void* m_data = nullptr;
    /// What allocate_large was asked for, rounded up to huge pages when mapped.
    std::size_t m_capacity = 0;
};

}  // namespace Tarvel

#endif
