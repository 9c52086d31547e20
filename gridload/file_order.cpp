#include "file_order.h"

#include <mfhdf.h>

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

std::uint16_t reversed(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t reversed(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t reversed(std::uint64_t v) { return __builtin_bswap64(v); }

/// Reverses each of the `count` samples of type U at `p`, one at a time.
template <typename U>
void reverseEach(unsigned char* p, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, p += sizeof(U)) {
        U v;
        std::memcpy(&v, p, sizeof v);
        v = reversed(v);
        std::memcpy(p, &v, sizeof v);
    }
}

#if defined(__SSE2__)
/// The bytes of every 16-bit lane of `v` swapped.
inline __m128i swapInLanes(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

/// 16 bytes of samples of `size` bytes, each reversed: the 16-bit lanes of each sample put in
/// reverse order, then the two bytes of each lane swapped. Plain SSE2, which every x86-64 has,
/// so that any build of the program takes this path.
inline __m128i reverse16Bytes(__m128i v, int size)
{
    if (size == 4) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    } else if (size == 8) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    }
    return swapInLanes(v);
}

/// Reverses the samples of `Size` bytes in the whole blocks of 16 bytes at `p`; the bytes
/// done.
template <int Size>
std::size_t reverseBlocks(unsigned char* p, std::size_t bytes)
{
    const std::size_t blocks = bytes / 16;
    for (std::size_t i = 0; i < blocks; ++i) {
        __m128i* at = reinterpret_cast<__m128i*>(p + 16 * i);
        _mm_storeu_si128(at, reverse16Bytes(_mm_loadu_si128(at), Size));
    }
    return blocks * 16;
}
#else
template <int Size>
std::size_t reverseBlocks(unsigned char*, std::size_t)
{
    return 0;
}
#endif

/// Reverses every sample of type U in `bytes` bytes at `p`: blocks of 16 bytes where the
/// processor has them, the rest one sample at a time.
template <typename U>
void reverseAll(unsigned char* p, std::size_t bytes)
{
    const std::size_t done = reverseBlocks<sizeof(U)>(p, bytes);
    reverseEach<U>(p + done, (bytes - done) / sizeof(U));
}

/// Samples of `sampleSize` bytes: every byte value in every position, then the floating-point
/// values a conversion through the processor's registers would change or flush.
std::vector<unsigned char> probe(int sampleSize)
{
    const size_t size = static_cast<size_t>(sampleSize);
    std::vector<unsigned char> p(256 * size);
    for (size_t k = 0; k < 256; ++k)
        for (size_t j = 0; j < size; ++j)
            p[k * size + j] = static_cast<unsigned char>(k + 37 * j);
    auto append = [&p](const auto& values) {
        for (const auto v : values) {
            unsigned char bytes[sizeof v];
            std::memcpy(bytes, &v, sizeof v);
            p.insert(p.end(), bytes, bytes + sizeof v);
        }
    };
    if (sampleSize == 4) {
        const std::uint32_t specials[] = {0x7f800001u, 0xff800001u, 0x7fc00001u, 0x00000001u,
                                          0x807fffffu, 0x80000000u, 0x7f800000u};
        append(specials);
    } else if (sampleSize == 8) {
        const std::uint64_t specials[] = {0x7ff0000000000001u, 0xfff0000000000001u, 0x7ff8000000000001u,
                                          0x0000000000000001u, 0x800fffffffffffffu, 0x8000000000000000u,
                                          0x7ff0000000000000u};
        append(specials);
    }
    return p;
}

} // namespace

void toFileOrder(void* data, std::size_t bytes, int sampleSize)
{
    if (!kLittleEndian)
        return;
    auto* p = static_cast<unsigned char*>(data);
    switch (sampleSize) {
    case 2: reverseAll<std::uint16_t>(p, bytes); break;
    case 4: reverseAll<std::uint32_t>(p, bytes); break;
    case 8: reverseAll<std::uint64_t>(p, bytes); break;
    default: break;
    }
}

bool libraryWritesInFileOrder(std::int32_t dataType, int sampleSize)
{
    if (DFKNTsize(dataType) != sampleSize)
        return false;
    // The library's own choice (hdf_xdr_NCvdata): it converts where this platform's order of
    // the type differs from the one the file stores, and writes the samples as they are otherwise.
    const int8 platform = DFKgetPNSC(dataType, DF_MT);
    const int8 stored = DFKisnativeNT(dataType)   ? platform
                        : DFKislitendNT(dataType) ? static_cast<int8>(DFNTF_PC)
                                                  : static_cast<int8>(DFNTF_HDFDEFAULT);
    if (platform == FAIL || stored == FAIL)
        return false;
    std::vector<unsigned char> ours = probe(sampleSize);
    std::vector<unsigned char> library = ours;
    const int32 count = static_cast<int32>(ours.size() / static_cast<size_t>(sampleSize));
    if (platform != stored &&
        DFKconvert(ours.data(), library.data(), dataType, count, DFACC_WRITE, 0, 0) == FAIL)
        return false;
    toFileOrder(ours.data(), ours.size(), sampleSize);
    return ours == library;
}
