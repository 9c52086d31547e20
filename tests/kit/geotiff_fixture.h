#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

/// Description of a small GeoTIFF to be written by writeGeoTiff().
struct GeoTiffDesc {
    uint32_t width = 5;
    uint32_t height = 3;
    uint16_t samples = 1;
    uint16_t bits = 8;
    uint16_t sampleFormat = 1;   // 1 unsigned, 2 signed, 3 IEEE float
    uint16_t planar = 1;         // 1 contiguous, 2 separate
    bool tiled = false;
    uint32_t tileWidth = 16;
    uint32_t tileHeight = 16;
    uint32_t rowsPerStrip = 2;
    uint16_t compression = 1;    // COMPRESSION_NONE
    uint16_t predictor = 1;
    uint16_t photometric = 0;    // 0: chosen from the sample count
    bool minIsWhite = false;     ///< PhotometricInterpretation 0, which `photometric` 0 does not give
    bool bigEndian = false;
    bool bigTiff = false;
    uint16_t fillOrder = 1;      // 1 FILLORDER_MSB2LSB; 2 stores every byte bit-reversed
    bool reverseStrips = false;  ///< strips written last first, so the file holds them backwards
    /// Strips or tiles (by index) never written: the file holds offset 0 and byte count 0 for
    /// them, as writers of sparse files leave them.
    std::vector<uint32_t> emptyBlocks;
    /// GDAL's nodata tag (42113), written when not empty.
    std::string nodata;

    // Which tags to leave out, to exercise the defaults of a reader.
    bool omitSamplesPerPixel = false;
    bool omitBitsPerSample = false;
    bool omitPlanarConfig = false;
    bool omitSampleFormat = false;

    enum Georef { Geographic, Projected, NoKeys };
    Georef georef = Geographic;
    int gcs = 4326;   ///< GeographicTypeGeoKey for Geographic (omitted for Projected when 0)
    int pcs = 0;      ///< ProjectedCSTypeGeoKey for Projected
    /// The georeferencing of the raster north up (its first row north, first column west):
    /// a tiepoint at raster (0, 0) and the pixel scale, or a ModelTransformation.
    double tiepoint[6] = {0, 0, 0, 10.0, 50.0, 0};   ///< raster (i, j, k), model (x, y, z)
    double scale[3] = {0.5, 0.25, 0};
    bool useMatrix = false;                          ///< ModelTransformation instead
    double matrix[16] = {};
    /// The same raster stored with its rows south to north and/or its columns east to west,
    /// georeferenced to match (a matrix for rows south to north, as GDAL writes them; the
    /// tiepoint on the north-east pixel and a negative ScaleX for columns east to west); pixels
    /// and `tiepoint`/`scale` still describe it north up.
    bool southUp = false;
    bool eastToWest = false;
    /// GeoKeys written after the ones above, replacing any of the same key.
    std::vector<std::pair<int, int>> shortKeys;
    std::vector<std::pair<int, double>> doubleKeys;
    std::vector<std::pair<int, std::string>> asciiKeys;

    /// Pixels as a dense pixel-interleaved array of samples as readers deliver them, in host
    /// byte order: width x height x samples x sampleBytes() bytes; empty: a deterministic
    /// pattern. The file packs samples of other depths: integers by their low `bits` bits, 16-
    /// and 24-bit floats from floats those hold exactly.
    std::string pixels;
};

/// Bytes of one sample as GDAL delivers it: integers of 1 to 7 bits as 1, of 9 to 15 as 2, of
/// 17 to 31 as 4; 16- and 24-bit floats as 32-bit floats; whole types as they are.
unsigned sampleBytes(const GeoTiffDesc& desc);

/// Deterministic, position-dependent samples for a description (dense, pixel-interleaved,
/// within the samples' bits); floating-point samples are finite, so that no reader has a reason
/// to touch them.
std::string patternPixels(const GeoTiffDesc& desc);
/// The pixels a described GeoTIFF will hold (its own, or the pattern).
std::string pixelsOf(const GeoTiffDesc& desc);
/// Its pixels in band-sequential order.
std::string bandSequentialOf(const GeoTiffDesc& desc);

/// A little-endian classic TIFF with the value of a one-value SHORT or LONG tag of its first
/// directory set in place (a SHORT becomes a LONG when the value needs it).
std::string patchTagValue(std::string tiff, uint16_t tag, uint32_t value);
/// The same with the value count of a tag set instead.
std::string patchTagCount(std::string tiff, uint16_t tag, uint32_t count);
/// The same with element `index` of a SHORT or LONG array tag (StripOffsets, TileByteCounts)
/// set to `value`.
std::string patchTagElement(std::string tiff, uint16_t tag, uint32_t index, uint32_t value);
/// Offsets of the strips or tiles of the first directory of the TIFF at `path`; none when it
/// cannot be opened.
std::vector<uint64_t> blockOffsets(const std::string& path);
/// A classic TIFF's bytes with the 32-bit value `from` (a block's offset) replaced by `to`
/// wherever it is stored: moved past the file's end, that block fails to read.
std::string patchOffset(std::string bytes, uint64_t from, uint32_t to);

/// Sets, or removes when `values` is empty, a georeferencing tag of doubles (ModelPixelScale,
/// ModelTiepoint, ModelTransformation) in the first directory of a written GeoTIFF, for the
/// combinations of tags no writer makes on purpose; throws std::runtime_error on failure.
void setDoublesTag(const std::string& path, uint32_t tag, const std::vector<double>& values);

/// Sets GDAL's nodata tag of a written GeoTIFF to `text` as it stands (the spellings other
/// writers use); throws std::runtime_error on failure.
void setNodataTag(const std::string& path, const std::string& text);

/// Writes the GeoTIFF; throws std::runtime_error when libtiff refuses.
void writeGeoTiff(const std::string& path, const GeoTiffDesc& desc);

} // namespace kit
