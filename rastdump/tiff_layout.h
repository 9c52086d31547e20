#pragma once

#include <cstdint>
#include <string>

/// The sample layout of the TIFF's first directory and the order the raw file takes, as far as
/// the sidecar and the transfer need them.
struct TiffLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    bool separate = false;        ///< one plane per band (PlanarConfiguration 2)
    unsigned bitsPerSample = 0;   ///< as the file stores them
    bool floating = false;        ///< IEEE floating point (SampleFormat 3)
    unsigned bytesPerSample = 0;  ///< as they are delivered: more than stored for packed depths
    uint64_t lineSize = 0;        ///< one delivered scanline; with separate planes, of one band
    uint64_t storedLineSize = 0;  ///< the same as libtiff decodes it, its samples packed
    bool flipX = false;           ///< columns stored east to west: each row is reversed
    bool flipY = false;           ///< rows stored south to north: they go out last first
    bool bandSequential = false;  ///< band-sequential output asked for
    /// One pixel of every band (band 0 first) as strips and tiles the file leaves out read;
    /// empty: zeros.
    std::string missingFill;

    uint16_t planes() const { return separate ? samples : 1; }
    /// True when the decoded samples are widened to the delivered ones (packed depths, 16- and
    /// 24-bit floats).
    bool widens() const { return bitsPerSample != 8 * bytesPerSample; }
    /// Samples of one pixel within a scanline.
    uint16_t pixelSamples() const { return separate ? 1 : samples; }
    /// Bytes libtiff decodes `pixels` pixels of one row of a plane into: packed, the row
    /// ending on a whole byte.
    uint64_t storedRowBytes(uint32_t pixels) const
    {
        return (uint64_t(pixels) * pixelSamples() * bitsPerSample + 7) / 8;
    }
    /// Bytes of one pixel within a scanline.
    uint64_t pixelBytes() const { return uint64_t(bytesPerSample) * pixelSamples(); }
    /// The sidecar's dimOrder: 0 band-sequential, 2 pixel-interleaved as contiguous planes store
    /// them (separate planes are band-sequential already).
    int dimOrder() const { return bandSequential || separate ? 0 : 2; }
    /// True when pixel-interleaved rows are split into band-sequential planes on the way out.
    bool splitsBands() const { return bandSequential && !separate && samples > 1; }
    /// True when the stored order is the output order.
    bool northUp() const { return !flipX && !flipY; }
};
