#pragma once

#include <cstdint>

/// Splits one pixel-interleaved row of `width` pixels of `samples` samples into one row per
/// band at dst[0..samples-1].
using BandSplitFn = void (*)(const uint8_t* src, uint8_t* const* dst, uint32_t width, uint16_t samples);

/// The split for samples of `bytesPerSample` (1, 2, 4 or 8) and `samples` bands, specialised
/// for the common band counts.
BandSplitFn bandSplitFor(unsigned bytesPerSample, uint16_t samples);

/// Copies band `band` of one pixel-interleaved row of `width` pixels of `samples` samples to
/// `dst`.
using BandPickFn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t width, uint16_t samples, uint16_t band);

/// The copy of one band for samples of `bytesPerSample` (1, 2, 4 or 8).
BandPickFn bandPickFor(unsigned bytesPerSample);
