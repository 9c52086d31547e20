#include "rastdump.h"

#include "metadata.h"
#include "pending_file.h"
#include "signal_cleanup.h"
#include "utils_common.h"

#include <geo_normalize.h>
#include <geotiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

struct TiffCloser {
    void operator()(TIFF* t) const { XTIFFClose(t); }
};
struct GtifFreer {
    void operator()(GTIF* g) const { GTIFFree(g); }
};
struct TiffFreer {
    void operator()(uint8_t* p) const { _TIFFfree(p); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
using GtifPtr = std::unique_ptr<GTIF, GtifFreer>;
using TiffBuf = std::unique_ptr<uint8_t, TiffFreer>;

TiffBuf tiffAlloc(uint64_t n)
{
    if (n == 0 || n > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()))
        return TiffBuf();
    return TiffBuf(static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(n))));
}

bool writeAll(int fd, const uint8_t* p, uint64_t n)
{
    while (n > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
        ssize_t w = ::write(fd, p, chunk);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<uint64_t>(w);
    }
    return true;
}

bool pwriteAll(int fd, const uint8_t* p, uint64_t n, uint64_t offset)
{
    while (n > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
        ssize_t w = ::pwrite(fd, p, chunk, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<uint64_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

// The sample layout of the TIFF's first directory, as far as the transfer needs it.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    unsigned bytesPerSample = 0;
    uint64_t lineSize = 0;   // one decoded scanline; with separate planes, of one band

    bool separate() const { return planar == PLANARCONFIG_SEPARATE; }
    uint64_t pixelBytes() const { return separate() ? bytesPerSample : uint64_t(bytesPerSample) * samples; }
};

// Hands out decoded scanlines whatever the TIFF's organisation: strips go through
// TIFFReadScanline, tiles are decoded one tile row at a time and cut into scanlines.
// Rows of one plane must be asked for in increasing order.
class ScanlineReader {
public:
    ScanlineReader(TIFF* tif, const Layout& l) : tif_(tif), l_(l), tiled_(TIFFIsTiled(tif) != 0) {}

    int init()
    {
        if (!tiled_)
            return RD_OK;
        if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileW_) ||
            !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileH_) || tileW_ == 0 || tileH_ == 0)
            return RD_BAD_LAYOUT;
        if (TIFFTileRowSize64(tif_) != uint64_t(tileW_) * l_.pixelBytes())
            return RD_BAD_LAYOUT;
        tileSize_ = TIFFTileSize64(tif_);
        if (tileSize_ != uint64_t(tileW_) * tileH_ * l_.pixelBytes())
            return RD_BAD_LAYOUT;
        tile_ = tiffAlloc(tileSize_);
        band_ = tiffAlloc(l_.lineSize * tileH_);
        if (!tile_ || !band_)
            return RD_NO_MEMORY;
        return RD_OK;
    }

    bool read(uint32_t row, uint16_t sample, uint8_t* dst)
    {
        if (!tiled_) {
            // libtiff can report success for a line it filled only in part (a JPEG strip
            // narrower than the image); the rest must not be whatever the buffer held.
            std::memset(dst, 0, l_.lineSize);
            return TIFFReadScanline(tif_, dst, row, sample) >= 0;
        }
        if (sample != bandSample_ || row < bandFirst_ || row - bandFirst_ >= tileH_) {
            if (!loadBand(row - row % tileH_, sample))
                return false;
        }
        std::memcpy(dst, band_.get() + uint64_t(row - bandFirst_) * l_.lineSize, l_.lineSize);
        return true;
    }

private:
    bool loadBand(uint32_t first, uint16_t sample)
    {
        bandFirst_ = std::numeric_limits<uint32_t>::max();
        const uint32_t rows = std::min(tileH_, l_.height - first);
        const uint64_t px = l_.pixelBytes();
        const uint64_t tileRow = uint64_t(tileW_) * px;
        for (uint32_t x = 0; x < l_.width; x += tileW_) {
            uint32_t index = TIFFComputeTile(tif_, x, first, 0, sample);
            std::memset(tile_.get(), 0, tileSize_);   // as for scanlines, see read()
            if (TIFFReadEncodedTile(tif_, index, tile_.get(), static_cast<tmsize_t>(tileSize_)) !=
                static_cast<tmsize_t>(tileSize_))
                return false;
            const uint64_t cols = std::min(tileW_, l_.width - x);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(band_.get() + r * l_.lineSize + x * px, tile_.get() + r * tileRow, cols * px);
        }
        bandFirst_ = first;
        bandSample_ = sample;
        return true;
    }

    TIFF* tif_;
    const Layout& l_;
    bool tiled_;
    uint32_t tileW_ = 0, tileH_ = 0;
    uint64_t tileSize_ = 0;
    TiffBuf tile_, band_;
    uint32_t bandFirst_ = std::numeric_limits<uint32_t>::max();
    uint16_t bandSample_ = 0;
};

// Buffers are sized to keep the transfer's memory bounded whatever the raster's size.
const uint64_t kBatchBytes = 8u << 20;

uint32_t rowsPerBatch(const Layout& l)
{
    uint64_t rows = std::max<uint64_t>(1, kBatchBytes / l.lineSize);
    return static_cast<uint32_t>(std::min<uint64_t>(rows, l.height));
}

// Scanlines in the order the TIFF stores them: band after band for separate planes.
int copyAsStored(ScanlineReader& reader, const Layout& l, int fd)
{
    const uint16_t planes = l.separate() ? l.samples : 1;
    const uint32_t batchRows = rowsPerBatch(l);
    TiffBuf batch = tiffAlloc(l.lineSize * batchRows);
    if (!batch)
        return RD_NO_MEMORY;
    for (uint16_t s = 0; s < planes; ++s) {
        for (uint32_t first = 0; first < l.height; first += batchRows) {
            const uint32_t n = std::min(batchRows, l.height - first);
            for (uint32_t r = 0; r < n; ++r)
                if (!reader.read(first + r, s, batch.get() + r * l.lineSize))
                    return RD_READ_FAILED;
            if (!writeAll(fd, batch.get(), n * l.lineSize))
                return RD_WRITE_FAILED;
        }
    }
    return RD_OK;
}

template <typename T>
void scatterRow(const uint8_t* src, uint8_t* const* dst, uint32_t width, uint16_t samples)
{
    for (uint16_t b = 0; b < samples; ++b) {
        const uint8_t* s = src + b * sizeof(T);
        uint8_t* d = dst[b];
        for (uint32_t x = 0; x < width; ++x) {
            std::memcpy(d, s, sizeof(T));
            d += sizeof(T);
            s += sizeof(T) * samples;
        }
    }
}

// Pixel-interleaved scanlines to band-sequential planes. Each band's rows are written at
// their place in the file in batches, so memory stays bounded for any raster size.
int copyToBandSequential(ScanlineReader& reader, const Layout& l, int fd)
{
    const uint64_t bandRow = uint64_t(l.width) * l.bytesPerSample;
    const uint64_t plane = bandRow * l.height;
    const uint32_t batchRows = rowsPerBatch(l);
    const uint64_t chunk = bandRow * batchRows;   // one band's share of a batch
    TiffBuf line = tiffAlloc(l.lineSize);
    TiffBuf batch = tiffAlloc(chunk * l.samples);
    std::unique_ptr<uint8_t*[]> dst(new (std::nothrow) uint8_t*[l.samples]);
    if (!line || !batch || !dst)
        return RD_NO_MEMORY;

    for (uint32_t first = 0; first < l.height; first += batchRows) {
        const uint32_t n = std::min(batchRows, l.height - first);
        for (uint32_t r = 0; r < n; ++r) {
            if (!reader.read(first + r, 0, line.get()))
                return RD_READ_FAILED;
            for (uint16_t b = 0; b < l.samples; ++b)
                dst[b] = batch.get() + b * chunk + r * bandRow;
            switch (l.bytesPerSample) {
            case 1: scatterRow<uint8_t>(line.get(), dst.get(), l.width, l.samples); break;
            case 2: scatterRow<uint16_t>(line.get(), dst.get(), l.width, l.samples); break;
            case 4: scatterRow<uint32_t>(line.get(), dst.get(), l.width, l.samples); break;
            default: scatterRow<uint64_t>(line.get(), dst.get(), l.width, l.samples); break;
            }
        }
        for (uint16_t b = 0; b < l.samples; ++b)
            if (!pwriteAll(fd, batch.get() + b * chunk, n * bandRow, b * plane + first * bandRow))
                return RD_WRITE_FAILED;
    }
    return RD_OK;
}

// The grid is named after the file alone; '/' separates directories here as well as '\'.
std::string gridNameOf(const std::string& filename)
{
    size_t slash = filename.rfind('/');
    std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    return SU::RemoveFileExt(SU::ExtractFileName(base));
}

bool isNorthUtm(int pcs) { return pcs >= 32601 && pcs <= 32660; }
bool isSouthUtm(int pcs) { return pcs >= 32701 && pcs <= 32760; }

} // namespace

int rastdump(std::string filename, std::string binname, bool toBSQ)
{
    Metadata meta;
    meta.gridName = gridNameOf(filename);

    TiffPtr tif(XTIFFOpen(filename.c_str(), "r"));
    if (!tif)
        return RD_OPEN_FAILED;

    // TIFF 6.0 defaults stand in for absent tags; width and length have none.
    uint16_t nsamples = 1;
    uint16_t planarconfig = PLANARCONFIG_CONTIG;
    uint32_t imageheight = 0;
    uint32_t imagewidth = 0;
    int16_t sampleformat = SAMPLEFORMAT_UINT;
    int16_t bitspersample = 1;
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &nsamples);
    TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planarconfig);
    bool haveHeight = TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &imageheight);
    bool haveWidth = TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &imagewidth);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleformat);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitspersample);

    if (sampleformat == SAMPLEFORMAT_INT) {
        switch (bitspersample) {
        case 8: meta.dataType = 20; break;   // DFNT_INT8
        case 16: meta.dataType = 22; break;  // DFNT_INT16
        case 32: meta.dataType = 24; break;  // DFNT_INT32
        case 64: meta.dataType = 26; break;  // DFNT_INT64
        default: return RD_BAD_SIGNED_DEPTH;
        }
    } else if (sampleformat == SAMPLEFORMAT_IEEEFP) {
        switch (bitspersample) {
        case 32: meta.dataType = 5; break;   // DFNT_FLOAT32
        case 64: meta.dataType = 6; break;   // DFNT_FLOAT64
        default: return RD_BAD_FLOAT_DEPTH;
        }
    } else {
        switch (bitspersample) {
        case 8: meta.dataType = 21; break;   // DFNT_UINT8
        case 16: meta.dataType = 23; break;  // DFNT_UINT16
        case 32: meta.dataType = 25; break;  // DFNT_UINT32
        case 64: meta.dataType = 27; break;  // DFNT_UINT64
        // Packed depths have no HDF number type; nothing downstream could read them.
        default: return RD_BAD_UNSIGNED_DEPTH;
        }
    }
    if (planarconfig != PLANARCONFIG_CONTIG && planarconfig != PLANARCONFIG_SEPARATE)
        return RD_BAD_LAYOUT;
    const uint32_t intMax = static_cast<uint32_t>(std::numeric_limits<int>::max());
    if (!haveWidth || !haveHeight || imagewidth == 0 || imageheight == 0 || imagewidth > intMax ||
        imageheight > intMax)
        return RD_BAD_SIZE;

    GTIFDefn gdef;
    double x[2], y[2];
    {
        GtifPtr gtif(GTIFNew(tif.get()));
        if (!gtif || !GTIFGetDefn(gtif.get(), &gdef))
            return RD_NO_DEFINITION;
        if (gdef.GCS != 4326)
            return RD_NOT_WGS84;
        x[0] = 0;
        y[0] = 0;
        x[1] = static_cast<double>(imagewidth - 1);
        y[1] = static_cast<double>(imageheight - 1);
        if (!GTIFImageToPCS(gtif.get(), &x[0], &y[0]) || !GTIFImageToPCS(gtif.get(), &x[1], &y[1]))
            return RD_TRANSFORM_FAILED;
    }
    // A transform that yields no finite position has failed as surely as one that says so.
    for (double v : {x[0], x[1], y[0], y[1]})
        if (!std::isfinite(v))
            return RD_TRANSFORM_FAILED;

    meta.width = static_cast<int>(imagewidth);
    meta.height = static_cast<int>(imageheight);
    meta.band = nsamples;
    meta.dimOrder = toBSQ ? 0 : (planarconfig == PLANARCONFIG_CONTIG ? 2 : 0);

    if (x[0] > x[1])
        Exchange(x[0], x[1]);
    if (y[1] > y[0])
        Exchange(y[0], y[1]);
    meta.bbox.values.left = x[0];
    meta.bbox.values.right = x[1];
    meta.bbox.values.up = y[0];
    meta.bbox.values.bottom = y[1];

    if (isNorthUtm(gdef.PCS)) {
        meta.projCode = 1;   // GCTP_UTM
        meta.zoneCode = gdef.Zone;
    } else if (isSouthUtm(gdef.PCS)) {
        meta.projCode = 1;   // GCTP_UTM; a negative zone is the southern hemisphere
        meta.zoneCode = -(gdef.PCS - 32700);
    } else if (gdef.Model == ModelTypeProjected) {
        // Projected metres must not pass for a geographic grid.
        return RD_BAD_PROJECTION;
    }
    // The coordinate system was just checked to be WGS 84 (GCTP spheroid 12).
    meta.sphereCode = 12;

    // Deliver JPEG-compressed YCbCr as RGB, as every reader of such files shows it.
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    Layout layout;
    layout.width = imagewidth;
    layout.height = imageheight;
    layout.samples = nsamples;
    layout.planar = planarconfig;
    layout.bytesPerSample = static_cast<unsigned>(bitspersample) / 8;
    layout.lineSize = TIFFScanlineSize64(tif.get());
    // Anything but dense rows (subsampled chroma, say) would not match the sidecar.
    if (layout.lineSize != uint64_t(imagewidth) * layout.pixelBytes())
        return RD_BAD_LAYOUT;

    ScanlineReader reader(tif.get(), layout);
    if (int rc = reader.init())
        return rc;

    // Both outputs are written under temporary names and moved into place only when
    // complete, the raw file first, so a sidecar in place always means a complete raw file.
    PendingFile raw(binname);
    PendingFile sidecar(binname + ".met");
    if (!raw.create() || !sidecar.create(".met") || !sidecar.close())
        return RD_WRITE_FAILED;
    if (!meta.write(sidecar.tempName()))
        return RD_WRITE_FAILED;

    int rc;
    if (layout.separate() || !toBSQ || nsamples < 2)
        rc = copyAsStored(reader, layout, raw.fd());
    else
        rc = copyToBandSequential(reader, layout, raw.fd());
    if (rc != RD_OK)
        return rc;

    // A signal between the two renames would leave an earlier sidecar beside the new raw file.
    signal_cleanup::Deferred together;
    if (!raw.commit())
        return RD_WRITE_FAILED;
    if (!sidecar.commit()) {
        // The new raw file is in place; an older sidecar must not describe it.
        ::unlink(sidecar.target().c_str());
        return RD_WRITE_FAILED;
    }
    return RD_OK;
}
