// The widening of packed samples, against arithmetic of its own: every bit pattern of 16- and
// 24-bit floats against its value computed with ldexp, and integers of every depth packed bit by
// bit. Sources are sized exactly, so that a read past the last sample shows under the sanitizers.
#include "packed_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The value of a narrow float from its fields: subnormals, infinities and NaN included.
double narrowFloatValue(uint32_t bits, unsigned exponentBits, unsigned mantissaBits)
{
    const int bias = (1 << (exponentBits - 1)) - 1;
    const uint32_t mantissa = bits & ((1u << mantissaBits) - 1);
    const int exponent = int((bits >> mantissaBits) & ((1u << exponentBits) - 1));
    const double sign = (bits >> (exponentBits + mantissaBits)) & 1 ? -1 : 1;
    if (exponent == (1 << exponentBits) - 1)
        return mantissa == 0 ? sign * INFINITY : NAN;
    if (exponent == 0)
        return sign * std::ldexp(mantissa, 1 - bias - int(mantissaBits));
    return sign * std::ldexp(mantissa + (1u << mantissaBits), exponent - bias - int(mantissaBits));
}

struct FloatDepth {
    unsigned bits, exponentBits, mantissaBits;
};

} // namespace

TEST(PackedSamples, EveryNarrowFloatWidensToItsValue)
{
    for (const FloatDepth d : {FloatDepth{16, 5, 10}, FloatDepth{24, 7, 16}}) {
        SCOPED_TRACE(d.bits);
        const WidenFn widen = widenerFor(d.bits, true);
        ASSERT_NE(widen, nullptr);
        const uint32_t count = 1u << d.bits;
        const unsigned bytes = d.bits / 8;
        // Every pattern in the machine's byte order, as libtiff delivers them.
        std::vector<uint8_t> src(size_t(count) * bytes);
        for (uint32_t v = 0; v < count; ++v)
            for (unsigned k = 0; k < bytes; ++k)
                src[size_t(v) * bytes + k] = static_cast<uint8_t>(v >> (8 * k));
        std::vector<float> dst(count);
        widen(src.data(), reinterpret_cast<uint8_t*>(dst.data()), count);
        int wrong = 0;
        for (uint32_t v = 0; v < count && wrong < 5; ++v) {
            const double want = narrowFloatValue(v, d.exponentBits, d.mantissaBits);
            const bool same = std::isnan(want) ? std::isnan(dst[v]) && std::signbit(dst[v]) == bool(v >> (d.bits - 1))
                                               : double(dst[v]) == want && std::signbit(dst[v]) == std::signbit(want);
            if (!same)
                ADD_FAILURE() << "pattern 0x" << std::hex << v << " gave " << dst[v] << ", not " << want, ++wrong;
        }
    }
}

TEST(PackedSamples, IntegersOfEveryDepthUnpackMostSignificantBitFirst)
{
    std::mt19937_64 random(27);
    for (unsigned bits = 1; bits <= 31; ++bits) {
        if (bits == 8 || bits == 16) {
            EXPECT_EQ(widenerFor(bits, false), nullptr) << "whole types go out as decoded";
            continue;
        }
        SCOPED_TRACE(bits);
        const WidenFn widen = widenerFor(bits, false);
        ASSERT_NE(widen, nullptr);
        const unsigned out = bits < 8 ? 1 : bits < 16 ? 2 : 4;
        // Counts that end mid-byte and on a byte, short of and beyond a whole run of bytes.
        for (uint64_t count : {1, 3, 7, 8, 9, 61, 64, 1001}) {
            std::vector<uint32_t> values(count);
            for (auto& v : values)
                v = static_cast<uint32_t>(random()) & ((uint64_t(1) << bits) - 1);
            values[0] = (uint32_t(1) << bits) - 1;   // all bits set: no bit lost at either end
            std::vector<uint8_t> src((count * bits + 7) / 8);
            uint64_t bit = 0;
            for (uint32_t v : values)
                for (int k = int(bits) - 1; k >= 0; --k, ++bit)
                    if ((v >> k) & 1)
                        src[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            std::vector<uint8_t> dst(count * out, 0xee);
            widen(src.data(), dst.data(), count);
            for (uint64_t i = 0; i < count; ++i) {
                uint32_t got = 0;
                std::memcpy(&got, &dst[i * out], out);   // little-endian machine: the low bytes
                ASSERT_EQ(got, values[i]) << "sample " << i << " of " << count;
            }
        }
    }
    EXPECT_EQ(widenerFor(32, false), nullptr);
    EXPECT_EQ(widenerFor(64, false), nullptr);
    EXPECT_EQ(widenerFor(32, true), nullptr);
}
