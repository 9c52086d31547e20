#include "packed_samples.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

template <typename T>
void put(uint8_t* dst, uint64_t i, T v)
{
    std::memcpy(dst + i * sizeof(T), &v, sizeof(T));
}

// Samples that divide a byte: the samples of each whole byte in one pass the compiler unrolls.
template <unsigned Bits>
void unpackWithinBytes(const uint8_t* src, uint8_t* dst, uint64_t count)
{
    constexpr unsigned perByte = 8 / Bits;
    constexpr uint8_t mask = (1u << Bits) - 1;
    uint64_t i = 0;
    for (; i + perByte <= count; i += perByte, ++src)
        for (unsigned k = 0; k < perByte; ++k)
            dst[i + k] = (*src >> (8 - Bits * (k + 1))) & mask;
    for (unsigned k = 0; i < count; ++i, ++k)
        dst[i] = (*src >> (8 - Bits * (k + 1))) & mask;
}

// Any other depth: bytes go into an accumulator, most significant first, and each sample is
// taken from its top.
template <unsigned Bits, typename Out>
void unpackBits(const uint8_t* src, uint8_t* dst, uint64_t count)
{
    constexpr uint64_t mask = (uint64_t(1) << Bits) - 1;
    uint64_t acc = 0;
    unsigned held = 0;
    for (uint64_t i = 0; i < count; ++i) {
        while (held < Bits) {
            acc = (acc << 8) | *src++;
            held += 8;
        }
        held -= Bits;
        put(dst, i, static_cast<Out>((acc >> held) & mask));
    }
}

// A finite value of a narrow float type (exponent below its largest) as a float's bits.
uint32_t asFloatBits(uint32_t sign, int exponent, uint32_t mantissa, unsigned mantissaBits, int bias)
{
    const uint32_t hidden = uint32_t(1) << mantissaBits;
    if (exponent == 0) {
        if (mantissa == 0)
            return sign;
        // Subnormal in the narrow type, normal as a float: shifted until its leading bit is
        // the hidden one.
        int e = 127 - bias + 1;
        while (!(mantissa & hidden)) {
            mantissa <<= 1;
            --e;
        }
        return sign | uint32_t(e) << 23 | (mantissa & (hidden - 1)) << (23 - mantissaBits);
    }
    return sign | uint32_t(exponent + 127 - bias) << 23 | mantissa << (23 - mantissaBits);
}

// IEEE half precision: 1 sign bit, 5 exponent bits (bias 15), 10 mantissa bits. Every value,
// NaN payloads included, has an exact float.
uint32_t halfToFloatBits(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ff;
    if (exponent == 0x1f)
        return sign | 0x7f800000u | mantissa << 13;
    return asFloatBits(sign, exponent, mantissa, 10, 15);
}

// The 24-bit float of TIFF writers: 1 sign bit, 7 exponent bits (bias 63), 16 mantissa bits.
uint32_t tripleToFloatBits(uint32_t t)
{
    const uint32_t sign = (t & 0x800000) << 8;
    const int exponent = (t >> 16) & 0x7f;
    const uint32_t mantissa = t & 0xffff;
    if (exponent == 0x7f)
        return sign | 0x7f800000u | mantissa << 7;
    return asFloatBits(sign, exponent, mantissa, 16, 63);
}

void widenHalf(const uint8_t* src, uint8_t* dst, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t h;
        std::memcpy(&h, src + 2 * i, 2);
        put(dst, i, halfToFloatBits(h));
    }
}

void widenTriple(const uint8_t* src, uint8_t* dst, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i, src += 3) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const uint32_t t = uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
#else
        const uint32_t t = uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
#endif
        put(dst, i, tripleToFloatBits(t));
    }
}

template <unsigned Bits>
constexpr WidenFn integerWidener()
{
    if constexpr (Bits == 8 || Bits == 16)
        return nullptr;
    else if constexpr (8 % Bits == 0)
        return &unpackWithinBytes<Bits>;
    else if constexpr (Bits < 8)
        return &unpackBits<Bits, uint8_t>;
    else if constexpr (Bits < 16)
        return &unpackBits<Bits, uint16_t>;
    else
        return &unpackBits<Bits, uint32_t>;
}

template <size_t... Bits>
constexpr auto integerWideners(std::index_sequence<Bits...>)
{
    // Index 0 stands for no depth.
    return std::array<WidenFn, sizeof...(Bits) + 1>{nullptr, integerWidener<Bits + 1>()...};
}

} // namespace

WidenFn widenerFor(unsigned bits, bool floating)
{
    if (floating)
        return bits == 16 ? &widenHalf : bits == 24 ? &widenTriple : nullptr;
    static constexpr auto kIntegers = integerWideners(std::make_index_sequence<31>());
    return bits < kIntegers.size() ? kIntegers[bits] : nullptr;
}
