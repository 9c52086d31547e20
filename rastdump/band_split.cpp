/*
 * Splits pixel-interleaved rows into separate band rows, or copies out a single band. bandSplitFor
 * and bandPickFor choose a routine by sample size, handling every sample as an unsigned integer of
 * 1, 2, 4 or 8 bytes. For 2, 3 or 4 bands the band count is a template constant. Any other count
 * takes the general loop.
 */
#include "band_split.h"

#include <cstring>

namespace {

// The band count is known to the compiler, so each pixel is one pass of fixed-size moves the
// loop can vectorise.
template <typename T, unsigned N>
void splitRow(const uint8_t* src, uint8_t* const* dst, uint32_t width)
{
    // The destination pointers go into a local array of N, so the inner loop does not reread dst
    // through memory.
    uint8_t* d[N];
    for (unsigned b = 0; b < N; ++b)
        d[b] = dst[b];
    // Example: with 2-byte samples and 3 bands each pixel is 6 bytes. Band 1 takes bytes 2 and 3
    // of it, stored at x*2 in dst[1].
    for (uint32_t x = 0; x < width; ++x, src += N * sizeof(T))
        for (unsigned b = 0; b < N; ++b)
            std::memcpy(d[b] + x * sizeof(T), src + b * sizeof(T), sizeof(T));
}

// Any other band count: one band at a time, still in moves of a fixed size.
template <typename T>
void splitRowAnyBands(const uint8_t* src, uint8_t* const* dst, uint32_t width, uint16_t samples)
{
    // Reads the source once per band, striding a whole pixel each step.
    for (uint16_t b = 0; b < samples; ++b) {
        const uint8_t* s = src + b * sizeof(T);
        uint8_t* d = dst[b];
        for (uint32_t x = 0; x < width; ++x, s += sizeof(T) * samples)
            std::memcpy(d + x * sizeof(T), s, sizeof(T));
    }
}

template <typename T>
BandSplitFn splitFor(uint16_t samples)
{
    switch (samples) {
    // These capture-less lambdas convert to BandSplitFn and ignore the samples argument, since N
    // already fixes it.
    case 2: return [](const uint8_t* s, uint8_t* const* d, uint32_t w, uint16_t) { splitRow<T, 2>(s, d, w); };
    case 3: return [](const uint8_t* s, uint8_t* const* d, uint32_t w, uint16_t) { splitRow<T, 3>(s, d, w); };
    case 4: return [](const uint8_t* s, uint8_t* const* d, uint32_t w, uint16_t) { splitRow<T, 4>(s, d, w); };
    default: return &splitRowAnyBands<T>;
    }
}

template <typename T>
void pickBand(const uint8_t* src, uint8_t* dst, uint32_t width, uint16_t samples, uint16_t band)
{
    // Starts at the band's sample in the first pixel and strides one pixel, samples*sizeof(T)
    // bytes, per step.
    const uint8_t* s = src + band * sizeof(T);
    for (uint32_t x = 0; x < width; ++x, s += sizeof(T) * samples)
        std::memcpy(dst + x * sizeof(T), s, sizeof(T));
}

} // namespace

BandSplitFn bandSplitFor(unsigned bytesPerSample, uint16_t samples)
{
    switch (bytesPerSample) {
    case 1: return splitFor<uint8_t>(samples);
    case 2: return splitFor<uint16_t>(samples);
    case 4: return splitFor<uint32_t>(samples);
    // Any size other than 1, 2 or 4 is handled as 8-byte samples.
    default: return splitFor<uint64_t>(samples);
    }
}

BandPickFn bandPickFor(unsigned bytesPerSample)
{
    switch (bytesPerSample) {
    case 1: return &pickBand<uint8_t>;
    case 2: return &pickBand<uint16_t>;
    case 4: return &pickBand<uint32_t>;
    // Any size other than 1, 2 or 4 is handled as 8-byte samples, as in bandSplitFor.
    default: return &pickBand<uint64_t>;
    }
}
