#include "grid_writer.h"

#include "box_copy.h"
#include "huge_pages.h"
#include "in_directory.h"
#include "read_back.h"
#include "slab_writer.h"
#include "utils_common.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <utility>

namespace {

template <typename T>
void store(double v, unsigned char* out)
{
    const T sample = static_cast<T>(v);
    std::memcpy(out, &sample, sizeof sample);
}

/// `v` as one sample of HDF number type `dataType` in `out`; false for a type a grid field
/// cannot hold.
bool toSample(double v, int dataType, unsigned char* out)
{
    using namespace numtype;
    switch (dataType) {
    case UCHAR8: case UINT8: store<std::uint8_t>(v, out); return true;
    case CHAR8: case INT8: store<std::int8_t>(v, out); return true;
    case INT16: store<std::int16_t>(v, out); return true;
    case UINT16: store<std::uint16_t>(v, out); return true;
    case INT32: store<std::int32_t>(v, out); return true;
    case UINT32: store<std::uint32_t>(v, out); return true;
    case FLOAT32: store<float>(v, out); return true;
    case FLOAT64: store<double>(v, out); return true;
    default: return false;
    }
}

/// A text attribute of the grid (where HDF-EOS2 readers and GDAL look) and of its field (the
/// one ncdump-hdf shows). The field's data set id is only its index in the file: ending access
/// to it ends the grid's own, which a tiled field's later writes fail on (`endAccess` false).
bool writeTextAttribute(int32 file, int32 grid, const std::string& field, std::string name, std::string text,
                        bool endAccess)
{
    const int32 count = static_cast<int32>(text.size());
    int32 hdfId = -1, sdId = -1;
    if (GDwriteattr(grid, name.data(), DFNT_CHAR8, count, text.data()) != 0 || EHidinfo(file, &hdfId, &sdId) != 0)
        return false;
    const int32 sds = SDselect(sdId, SDnametoindex(sdId, field.c_str()));
    const bool written = sds != FAIL && SDsetattr(sds, name.c_str(), DFNT_CHAR8, count, text.data()) != FAIL;
    return sds != FAIL && (!endAccess || SDendaccess(sds) != FAIL) && written;
}

} // namespace

GridWriter::~GridWriter()
{
    close();
}

bool GridWriter::open(const std::string& path, int dir)
{
    path_ = path;
    dir_ = dir;
    // Created under its base name from inside its directory (see InDirectory).
    const InDirectory there(dir);
    const size_t slash = path.rfind('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (there.entered())
        file_ = GridFileId(GDopen(S2C(base).c_str(), DFACC_CREATE));
    // The file as the library created it, for the slabs written past it; without it the
    // library writes them all.
    if (file_.valid())
        fd_ = ::openat(dir, base.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    int32 hdfId = -1, sdId = -1;
    // With fill values on, the first write of a part of the field would first fill all of it.
    return file_.valid() && EHidinfo(file_.get(), &hdfId, &sdId) == 0 &&
           SDsetfillmode(sdId, SD_NOFILL) != FAIL;
}

GridOutcome GridWriter::define(const Metadata& meta, const FieldShape& shape, const FieldStorage& storage)
{
    meta_ = meta;
    shape_ = shape;
    storage_ = storage;
    tileEdges(shape, storage, tileEdge_);
    int32 tileDims[3] = {tileEdge_[0], tileEdge_[1], tileEdge_[2]};
    int32 deflate[5] = {storage.deflateLevel, 0, 0, 0, 0};
    const bool tiled = storage.tiled(), compressed = tiled && storage.deflateLevel > 0;
    S2C name(meta.gridName);
    const int32 file = file_.get();
    const BBox& box = meta_.bbox.values;
    std::array<double, 2> upperLeft = meta_.bbox.upperLeft(), lowerRight = meta_.bbox.lowerRight();
    unsigned char fill[16] = {};
    auto n = [](double v) { return formatReal(v); };
    auto i = [](int v) { return std::to_string(v); };
    // Each call in the library's order, with its message and what it was asked to define; the
    // first that fails ends the definition.
    const struct {
        std::function<bool()> call;
        const char* message;
        std::string what;
    } steps[] = {
        {[&] { return (grid_ = GridId(GDcreate(file, name.c_str(), meta.width, meta.height, upperLeft.data(),
                                                 lowerRight.data()))).valid(); },
         "Failed to Create Grid.",
         "a grid of " + i(meta.width) + " x " + i(meta.height) + " from (" + n(box.left) + ", " + n(box.up) +
             ") to (" + n(box.right) + ", " + n(box.bottom) + ")"},
        {[&] { return GDdefproj(grid_.get(), meta.projCode, meta.zoneCode, meta.sphereCode, meta_.projParam) == 0; },
         "Failed to Define projection.",
         "projection " + i(meta.projCode) + ", zone " + i(meta.zoneCode) + ", sphere " + i(meta.sphereCode)},
        {[&] { return GDdeforigin(grid_.get(), meta.originCode) == 0; }, "Failed to Define origin code.",
         "origin code " + i(meta.originCode)},
        {[&] { return GDdefpixreg(grid_.get(), meta.pixRegCode) == 0; }, "Failed to Define pixel registration.",
         "pixel registration code " + i(meta.pixRegCode)},
        // HDF-EOS2 takes a tiled field's compression only after its tiles.
        {[&] {
             return tiled ? GDdeftile(grid_.get(), HDFE_TILE, shape.rank, tileDims) == 0
                          : GDdefcomp(grid_.get(), HDFE_COMP_NONE, nullptr) == 0;
         },
         tiled ? "Failed to Define tile." : "Failed to Define compress mode.",
         tiled ? "tiles of " + i(tileDims[0]) + " x " + i(tileDims[1]) + (shape.rank == 3 ? " x " + i(tileDims[2]) : "")
               : std::string("a field without compression")},
        {[&] {
             return !tiled ? GDdeftile(grid_.get(), HDFE_NOTILE, 0, nullptr) == 0
                           : GDdefcomp(grid_.get(), compressed ? HDFE_COMP_DEFLATE : HDFE_COMP_NONE,
                                       compressed ? deflate : nullptr) == 0;
         },
         tiled ? "Failed to Define compress mode." : "Failed to Define tile.",
         !tiled ? std::string("a field without tiles")
                : compressed ? "DEFLATE compression at level " + i(storage.deflateLevel)
                             : std::string("a field without compression")},
        {[&] { return meta.band < 2 || GDdefdim(grid_.get(), BAND_DIM, meta.band) == 0; },
         "Failed to Define Band dimension.", "a Band dimension of " + i(meta.band)},
        {[&] { return GDdeffield(grid_.get(), name.c_str(), shape.dimList, meta.dataType, HDFE_NOMERGE) == 0; },
         "Failed to Define data field.", "a field of number type " + i(meta.dataType) + " over " + shape.dimList},
        {[&] {
             return !meta.hasFillValue || (toSample(meta.fillValue, meta.dataType, fill) &&
                                           GDsetfillvalue(grid_.get(), name.c_str(), fill) == 0);
         },
         "Failed to Define fill value.", "the fill value " + n(meta.fillValue)},
        {[&] { return !meta.hasCrs || writeTextAttribute(file, grid_.get(), meta.gridName, "crs", meta.crs, !tiled); },
         "Failed to Define crs attribute.", "the attribute crs=" + meta.crs},
        // Every grid says how its corners are to be read, the default included.
        {[&] { return writeTextAttribute(file, grid_.get(), meta.gridName, "corners", cornersOf(meta), !tiled); },
         "Failed to Define corners attribute.", "the attribute corners=" + cornersOf(meta)},
    };
    for (const auto& step : steps)
        if (!step.call())
            return fail(GL_DEFINITION, step.message, "", "HDF-EOS2 refused " + step.what);
    return {};
}

GridOutcome GridWriter::write(RawFile& raw, const SlabPlan& plan, void* buffer, const std::string& rawName,
                              FieldWrite how)
{
    S2C name(meta_.gridName);
    const int sampleSize = meta_.byteSize();
    const std::string failed = "Failed to Writing data field " + meta_.gridName;
    // Past the library, a slab the writer's thread takes is written from one buffer while the
    // next is read into the other; declared before the writer, so that it is freed only once
    // the writer has stopped.
    StreamBuffer second;
    void* data = buffer;
    void* other = buffer;
    std::unique_ptr<SlabWriter> writer;
    for (std::int64_t i = 0; i < plan.count; ++i) {
        Slab slab = slabAt(plan, i);
        errno = 0;
        if (!raw.read(data, slab.bytes, slab.offset))
            return fail(GL_RAW, failed, rawName,
                        systemReason("ends before byte " + std::to_string(slab.offset + slab.bytes) + " of the raster"));
        // Kept to check the closed file against: the last sample of the last slab is the
        // field's last. Taken before the slab is put into the file's order.
        std::memcpy(lastSample_, static_cast<const char*>(data) + slab.bytes - sampleSize, size_t(sampleSize));
        if (writer) {
            run_.order(data, slab.bytes);
            bool handedOver = false;
            if (!writer->write(data, slab.bytes, slab.offset, handedOver))
                return fail(GL_WRITE, failed, "", systemReason("the field cannot be written"));
            // The thread was free, so it holds no other buffer.
            if (handedOver)
                std::swap(data, other);
            continue;
        }
        if (GDwritefield(grid_.get(), name.c_str(), slab.start, nullptr, slab.edge, data) != 0)
            return fail(GL_WRITE, failed, "", systemReason("HDF4 cannot write the field"));
        if (i == 0 && how != FieldWrite::ThroughLibrary && plan.count > 1 && findRun()) {
            // Without a second buffer each slab is written before the next is read into it.
            if (how == FieldWrite::Direct)
                second = allocateStreamBuffer(static_cast<uint64_t>(plan.bufferBytes));
            if (second)
                other = second.get();
            writer = std::make_unique<SlabWriter>(run_, fd_, second != nullptr);
        }
    }
    errno = 0;
    if (writer && !writer->drain())
        return fail(GL_WRITE, failed, "", systemReason("the field cannot be written"));
    return {};
}

bool GridWriter::findRun()
{
    std::int64_t bytes = meta_.byteSize();
    for (int d = 0; d < shape_.rank; ++d)
        bytes *= shape_.edge[d];
    return fd_ != -1 && run_.find(file_.get(), meta_.gridName, meta_.dataType, meta_.byteSize(), bytes);
}

void GridWriter::keepLastSample(const void* data, const std::int32_t start[3], const std::int32_t edge[3])
{
    std::int64_t samples = 1;
    for (int d = 0; d < shape_.rank; ++d) {
        if (start[d] + edge[d] != shape_.edge[d])
            return;
        samples *= edge[d];
    }
    const int size = meta_.byteSize();
    std::memcpy(lastSample_, static_cast<const char*>(data) + (samples - 1) * size, size_t(size));
}

GridOutcome GridWriter::writeBox(void* data, const std::int32_t start[3], const std::int32_t edge[3])
{
    keepLastSample(data, start, edge);
    if (storage_.tiled())
        return writeTiles(data, start, edge);
    const std::string failed = "Failed to Writing data field " + meta_.gridName;
    const int size = meta_.byteSize();
    // The box is one run of the field: its place is that of its first sample.
    std::int64_t first = 0, samples = 1;
    bool run = true, cut = false;
    for (int d = 0; d < shape_.rank; ++d) {
        first = first * shape_.edge[d] + start[d];
        samples *= edge[d];
        run = run && (!cut || edge[d] == shape_.edge[d]);
        cut = cut || edge[d] > 1;
    }
    if (firstBoxWritten_ && run && run_.found()) {
        run_.order(data, samples * size);
        errno = 0;
        if (!run_.put(fd_, data, samples * size, first * size))
            return fail(GL_WRITE, failed, "", systemReason("the field cannot be written"));
        return {};
    }
    int32 at[3] = {start[0], start[1], start[2]}, count[3] = {edge[0], edge[1], edge[2]};
    errno = 0;
    if (GDwritefield(grid_.get(), S2C(meta_.gridName).c_str(), at, nullptr, count, data) != 0)
        return fail(GL_WRITE, failed, "", systemReason("HDF4 cannot write the field"));
    if (!firstBoxWritten_)
        findRun();
    firstBoxWritten_ = true;
    return {};
}

GridOutcome GridWriter::writeTiles(const void* data, const std::int32_t start[3], const std::int32_t edge[3])
{
    const int size = meta_.byteSize();
    std::int64_t tileSamples = 1;
    for (int d = 0; d < shape_.rank; ++d) {
        if (start[d] % tileEdge_[d] != 0 || edge[d] % tileEdge_[d] != 0)
            return fail(GL_WRITE, "Failed to Writing data field " + meta_.gridName, "", "a box of part tiles was handed over");
        tileSamples *= tileEdge_[d];
    }
    tile_.resize(static_cast<size_t>(tileSamples * size));
    const std::int32_t extent[3] = {edge[0], edge[1], shape_.rank == 3 ? edge[2] : 1};
    const std::int32_t tileBox[3] = {tileEdge_[0], tileEdge_[1], shape_.rank == 3 ? tileEdge_[2] : 1};
    S2C name(meta_.gridName);
    for (std::int32_t i = 0; i < edge[0]; i += tileEdge_[0])
        for (std::int32_t j = 0; j < edge[1]; j += tileEdge_[1])
            for (std::int32_t k = 0; k < extent[2]; k += tileBox[2]) {
                const std::int32_t from[3] = {i, j, k};
                copyBox(data, extent, from, tileBox, tile_.data(), size);
                int32 coords[3] = {(start[0] + i) / tileEdge_[0], (start[1] + j) / tileEdge_[1],
                                   shape_.rank == 3 ? (start[2] + k) / tileEdge_[2] : 0};
                errno = 0;
                if (GDwritetile(grid_.get(), name.c_str(), coords, tile_.data()) != 0)
                    return fail(GL_WRITE, "Failed to Writing data field " + meta_.gridName, "",
                                systemReason("HDF4 cannot write the tile at row " +
                                             std::to_string(coords[0]) + ", column " + std::to_string(coords[1])));
            }
    return {};
}

bool GridWriter::close()
{
    const bool closed = fd_ == -1 || ::close(std::exchange(fd_, -1)) == 0;
    const bool detached = grid_.release();
    // HDF4 removes a file that fails to close by the name it was created under.
    const InDirectory there(dir_);
    return detached && there.entered() && file_.release() && closed;
}

bool GridWriter::finish()
{
    // The library writes its last structures while detaching and closing; a file that did
    // not close cleanly, or does not read back, is not complete.
    return close() &&
           readsBack(path_, meta_.gridName, shape_.rank, shape_.edge, meta_.dataType, lastSample_,
                     meta_.byteSize(), storage_.tiled() ? tileEdge_ : nullptr);
}
