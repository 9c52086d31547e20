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
    unsigned bytesPerSample = 0;
    uint64_t lineSize = 0;        ///< one decoded scanline; with separate planes, of one band
    bool flipX = false;           ///< columns stored east to west: each row is reversed
    bool flipY = false;           ///< rows stored south to north: they go out last first
    bool bandSequential = false;  ///< band-sequential output asked for
    /// One pixel of every band (band 0 first) as strips and tiles the file leaves out read;
    /// empty: zeros.
    std::string missingFill;

    uint16_t planes() const { return separate ? samples : 1; }
    /// Bytes of one pixel within a scanline.
    uint64_t pixelBytes() const { return separate ? bytesPerSample : uint64_t(bytesPerSample) * samples; }
    /// The sidecar's dimOrder: 0 band-sequential, 2 pixel-interleaved as contiguous planes store
    /// them (separate planes are band-sequential already).
    int dimOrder() const { return bandSequential || separate ? 0 : 2; }
    /// True when pixel-interleaved rows are split into band-sequential planes on the way out.
    bool splitsBands() const { return bandSequential && !separate && samples > 1; }
    /// True when the stored order is the output order.
    bool northUp() const { return !flipX && !flipY; }
};
