/*
 * Finds the first occurrence of a byte string in a buffer. find_bytes answers empty, oversized and
 * one-byte needles directly. On x86-64 GCC/Clang builds it then picks an AVX2 or SSE2 scan by a
 * cached CPU check; elsewhere it uses std::string_view::find. The vector scans test 32 or 16
 * candidate starts at once on the needle's first and last bytes, confirm candidates with memcmp,
 * and hand the tail that no longer fills a block to find_plain.
 */
#include "settings_store/archive_search.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define MEREVANE_ARCHIVE_SEARCH_X86 1
#include <immintrin.h>
#endif

namespace merevane::archive_detail {

namespace {

const char* find_plain(const char* text, std::size_t size, const char* needle, std::size_t needle_size) {
    const std::string_view haystack(text, size);
    const std::size_t found = haystack.find(std::string_view(needle, needle_size));
    return found == std::string_view::npos ? nullptr : text + found;
}

#ifdef MEREVANE_ARCHIVE_SEARCH_X86

// Distance in bytes ahead of the current block to prefetch; a prefetch hint past the end of the
// buffer does not fault.
constexpr std::size_t PREFETCH_AHEAD = 2048;

// `mask` has a bit for every start whose first and last bytes fit; the middle decides.
inline const char* confirm(const char* start, std::uint32_t mask, const char* needle,
                           std::size_t needle_size) {
    while (mask != 0) {
        // Taking the lowest set bit checks candidates in text order, so the first confirmed one is
        // the earliest match in the block.
        const int bit = __builtin_ctz(mask);
        // Only the needle_size - 2 middle bytes are compared, since the mask already matched both
        // ends; callers guarantee needle_size is at least 2.
        if (std::memcmp(start + bit + 1, needle + 1, needle_size - 2) == 0) {
            return start + bit;
        }
        mask &= mask - 1;
    }
    return nullptr;
}

__attribute__((target("avx2"))) const char* find_avx2(const char* text, std::size_t size, const char* needle,
                                                      std::size_t needle_size) {
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[needle_size - 1]);
    std::size_t i = 0;
    // The bound keeps the second load inside the buffer: it reads 32 bytes from i + needle_size -
    // 1. With size 40 and a 4-byte needle, only i = 0 runs, because 35 ≤ 40 but 67 > 40. All
    // starts 0 to 31 are then tested, and find_plain scans the last 8 bytes.
    for (; i + needle_size + 31 <= size; i += 32) {
        // Hits end a scan early and the next one starts at the following headline: keep the memory ahead on
        // its way, which the processor's own prefetching does not do across such jumps.
        _mm_prefetch(text + i + PREFETCH_AHEAD, _MM_HINT_T0);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + needle_size - 1));
        // Bit k is set when text[i+k] equals the needle's first byte and text[i+k+needle_size-1]
        // equals its last byte.
        const auto mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        if (mask != 0) {
            if (const char* hit = confirm(text + i, mask, needle, needle_size)) {
                return hit;
            }
        }
    }
    // Covers the starts from i onward that no full block reached.
    return find_plain(text + i, size - i, needle, needle_size);
}

const char* find_sse2(const char* text, std::size_t size, const char* needle, std::size_t needle_size) {
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[needle_size - 1]);
    std::size_t i = 0;
    // Same scheme as find_avx2 with 16-byte blocks; SSE2 is part of the x86-64 baseline, so it
    // needs no CPU check.
    for (; i + needle_size + 15 <= size; i += 16) {
        _mm_prefetch(text + i + PREFETCH_AHEAD, _MM_HINT_T0);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + needle_size - 1));
        const auto mask = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        if (mask != 0) {
            if (const char* hit = confirm(text + i, mask, needle, needle_size)) {
                return hit;
            }
        }
    }
    return find_plain(text + i, size - i, needle, needle_size);
}

bool has_avx2() {
    // A function-local static, so the CPU query runs once, thread-safely, on first use.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

#endif

} // namespace

const char* find_bytes(const char* text, std::size_t size, const char* needle, std::size_t needle_size) {
    // An empty needle matches at the start of the text, as std::string_view::find does.
    if (needle_size == 0) {
        return text;
    }
    if (needle_size > size) {
        return nullptr;
    }
    // One-byte needles go to memchr because the vector paths compare needle_size - 2 middle bytes
    // and need at least two.
    if (needle_size == 1) {
        return static_cast<const char*>(std::memchr(text, static_cast<unsigned char>(needle[0]), size));
    }
#ifdef MEREVANE_ARCHIVE_SEARCH_X86
    return has_avx2() ? find_avx2(text, size, needle, needle_size)
                      : find_sse2(text, size, needle, needle_size);
#else
    return find_plain(text, size, needle, needle_size);
#endif
}

} // namespace merevane::archive_detail
