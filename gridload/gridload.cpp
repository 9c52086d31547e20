#include "gridload.h"

#include "huge_pages.h"
#include "metadata.h"
#include "pending_file.h"
#include "utils_common.h"
#include "utils_hdf.h"

#include <mfhdf.h>
// HdfEosDef.h relies on the HDF4 declarations above.
#include <HdfEosDef.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char* const DIM_LISTS[3] = {"Band,YDim,XDim", "YDim,Band,XDim", "YDim,XDim,Band"};
const char* const DIM_LIST_2D = "YDim,XDim";
const char* const BAND_DIM = "Band";

// HDF-EOS2 refuses longer grid names, and overruns its own buffers on much longer ones.
const size_t MAX_GRID_NAME = 64;
// The whole raster goes through one signed 32-bit read count and a 32-bit buffer size.
const std::int64_t MAX_RASTER_BYTES = 2147483647;
// Room set aside beside the raster for what HDF-EOS2 adds (structural metadata of 32000
// bytes, descriptors, attributes), with a wide margin.
const std::int64_t HDF_OVERHEAD_BYTES = 1 << 20;
// Corners of a geographic grid are packed into 32-bit integer degrees x 1000000.
const double MAX_GEO_CORNER = 2148.0;

void say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

bool fitsS2C(const std::string& s)
{
    return s.size() <= static_cast<size_t>(MAX_LINE_LEN - 1);
}

/// A grid file id that is closed exactly once.
class GridFile {
public:
    explicit GridFile(int32 id) : id_(id) {}
    ~GridFile() { close(); }
    GridFile(const GridFile&) = delete;
    GridFile& operator=(const GridFile&) = delete;

    bool valid() const { return id_ != -1; }
    int32 id() const { return id_; }
    /// False when the library could not complete the file.
    bool close()
    {
        if (id_ == -1)
            return true;
        intn rc = GDclose(id_);
        id_ = -1;
        return rc == 0;
    }

private:
    int32 id_;
};

/// A grid id that is detached exactly once; it must not outlive its GridFile.
class Grid {
public:
    Grid() = default;
    explicit Grid(int32 id) : id_(id) {}
    ~Grid() { detach(); }
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;
    Grid& operator=(Grid&& other) noexcept
    {
        if (this != &other) {
            detach();
            id_ = std::exchange(other.id_, -1);
        }
        return *this;
    }

    bool valid() const { return id_ != -1; }
    int32 id() const { return id_; }
    bool detach()
    {
        if (id_ == -1)
            return true;
        intn rc = GDdetach(id_);
        id_ = -1;
        return rc == 0;
    }

private:
    int32 id_ = -1;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

/// Byte count of the raster, or -1 when it exceeds MAX_RASTER_BYTES. Every factor is at
/// least 1 and below 2^31, and each partial product is kept below 2^31, so no step can
/// overflow 64 bits.
std::int64_t rasterBytes(const Metadata& meta)
{
    std::int64_t size = meta.byteSize();
    for (int factor : {meta.band, meta.height, meta.width}) {
        size *= factor;
        if (size > MAX_RASTER_BYTES)
            return -1;
    }
    return size;
}

/// The first reason why the sidecar cannot describe a grid we can write, or "".
std::string metadataProblem(const Metadata& meta, const std::string& hdfname)
{
    if (meta.gridName.size() > MAX_GRID_NAME)
        return "Invalid metadata: gridName is longer than 64 characters.";
    if (!fitsS2C(hdfname))
        return "HDF-EOS file name is longer than 65535 characters.";
    if (meta.band < 1)
        return "Invalid metadata: band is " + std::to_string(meta.band) + ", must be at least 1.";
    if (meta.width < 1)
        return "Invalid metadata: width is " + std::to_string(meta.width) + ", must be at least 1.";
    if (meta.height < 1)
        return "Invalid metadata: height is " + std::to_string(meta.height) +
               ", must be at least 1.";
    if (meta.band >= 2 && (meta.dimOrder < 0 || meta.dimOrder > 2))
        return "Invalid metadata: dimOrder is " + std::to_string(meta.dimOrder) +
               ", must be 0, 1 or 2 for " + std::to_string(meta.band) + " bands.";
    if (meta.byteSize() < 0)
        return "Invalid metadata: dataType " + std::to_string(meta.dataType) +
               " is no HDF number type.";
    if (rasterBytes(meta) < 0)
        return "Invalid metadata: raster of " + std::to_string(meta.width) + " x " +
               std::to_string(meta.height) + " x " + std::to_string(meta.band) +
               " samples of " + std::to_string(meta.byteSize()) + " bytes exceeds " +
               std::to_string(MAX_RASTER_BYTES) + " bytes.";
    if (meta.projCode == 0) {
        const struct { const char* name; double value; } corners[] = {
            {"left", meta.bbox.values.left},
            {"up", meta.bbox.values.up},
            {"right", meta.bbox.values.right},
            {"bottom", meta.bbox.values.bottom},
        };
        for (const auto& c : corners) {
            if (!(std::fabs(c.value) < MAX_GEO_CORNER))
                return std::string("Invalid metadata: ") + c.name + " is " + formatReal(c.value) +
                       ", must be finite and below 2148 degrees in magnitude.";
        }
    }
    return "";
}

/// Disk space set aside for a file before HDF4 writes it, without changing its size, and
/// given back beyond the file's end once it is complete. HDF4 frees its stream twice when
/// the flush inside its last close fails, so a full disk must be met here, not there.
class DiskReservation {
public:
    DiskReservation() = default;
    ~DiskReservation()
    {
        if (fd_ != -1)
            ::close(fd_);
    }
    DiskReservation(const DiskReservation&) = delete;
    DiskReservation& operator=(const DiskReservation&) = delete;

    /// False only when the disk lacks room for `bytes`; a file system that cannot set space
    /// aside, or an output that is no regular file, goes on without a reservation.
    bool reserve(const std::string& path, std::int64_t bytes)
    {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ == -1 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return true;
        if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0)
            return true;
        return errno != ENOSPC && errno != EDQUOT;
    }

    /// Gives back the space reserved beyond the end of the file; false when it stays taken,
    /// which wastes room but does not harm the file.
    bool trim()
    {
        struct stat st;
        return fd_ == -1 || (::fstat(fd_, &st) == 0 &&
                             (!S_ISREG(st.st_mode) || ::ftruncate(fd_, st.st_size) == 0));
    }

private:
    int fd_ = -1;
};

/// An SD interface id (plain HDF4) that is ended exactly once.
class SdFile {
public:
    explicit SdFile(int32 id) : id_(id) {}
    ~SdFile()
    {
        if (id_ != -1)
            SDend(id_);
    }
    SdFile(const SdFile&) = delete;
    SdFile& operator=(const SdFile&) = delete;
    int32 id() const { return id_; }

private:
    int32 id_;
};

/// A data set id of the SD interface that is released exactly once.
class SdDataSet {
public:
    explicit SdDataSet(int32 id) : id_(id) {}
    ~SdDataSet()
    {
        if (id_ != -1)
            SDendaccess(id_);
    }
    SdDataSet(const SdDataSet&) = delete;
    SdDataSet& operator=(const SdDataSet&) = delete;
    int32 id() const { return id_; }

private:
    int32 id_;
};

/// Reopens the closed file and reads its structural metadata, the field's definition and
/// its last sample back. The library does not report every failed write while it closes
/// a file (a full disk or a size limit can cut the tail off while every call returns
/// success), and such a file must not replace the target. The plain HDF4 interface is used
/// because HDF-EOS2 itself crashes on a file whose structural metadata is missing.
bool readsBack(const std::string& path, const std::string& fieldName, int32 rank, const int32* edge,
               int32 dataType, const char* lastSample, int sampleSize)
{
    SdFile sd(SDstart(S2C(path).c_str(), DFACC_READ));
    if (sd.id() == -1)
        return false;

    char attrName[H4_MAX_NC_NAME] = "";
    int32 attrType = 0, attrCount = 0;
    const int32 attr = SDfindattr(sd.id(), "StructMetadata.0");
    if (attr == -1 || SDattrinfo(sd.id(), attr, attrName, &attrType, &attrCount) != 0 ||
        attrCount <= 0)
        return false;
    std::vector<char> structure(static_cast<size_t>(attrCount) * DFKNTsize(attrType));
    if (SDreadattr(sd.id(), attr, structure.data()) != 0)
        return false;

    const int32 index = SDnametoindex(sd.id(), fieldName.c_str());
    if (index == -1)
        return false;
    SdDataSet field(SDselect(sd.id(), index));
    int32 gotRank = 0, dims[H4_MAX_VAR_DIMS] = {0}, gotType = 0, nattrs = 0;
    char name[H4_MAX_NC_NAME] = "";
    if (field.id() == -1 || SDgetinfo(field.id(), name, &gotRank, dims, &gotType, &nattrs) != 0 ||
        gotRank != rank || gotType != dataType || !std::equal(edge, edge + rank, dims))
        return false;

    int32 start[3], count[3] = {1, 1, 1};
    for (int i = 0; i < rank; ++i)
        start[i] = edge[i] - 1;
    char sample[16];
    return SDreaddata(field.id(), start, nullptr, count, sample) == 0 &&
           std::memcmp(sample, lastSample, static_cast<size_t>(sampleSize)) == 0;
}

/// GDopen with DFACC_CREATE would fail on these names; refuse them where it would.
bool mayCreate(const std::string& hdfname)
{
    struct stat st;
    if (hdfname.empty())
        return false;
    return !(::stat(hdfname.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

} // namespace

int gridloadMain(const std::vector<std::string>& args)
{
    if (args.size() != 3) {
        std::printf("Usage: %s <Binary File Name> <HDF-EOS File Name>\n",
                    args.empty() ? "" : args[0].c_str());
        return -1;
    }
    return gridload(args[1], args[2]);
}

int gridload(const std::string& binname, const std::string& hdfname)
{
    Metadata meta(binname);
    if (meta.gridName.empty()) {
        say("Failed to read metadata file " + quoted(binname + ".met") + ".");
        return -1;
    }
    const std::string problem = metadataProblem(meta, hdfname);
    if (!problem.empty()) {
        say(problem);
        return -1;
    }

    if (meta.projCode == 0) {
        meta.bbox.array[0][0] = HDFEOSUtils::PackDegree(meta.bbox.array[0][0]);
        meta.bbox.array[0][1] = HDFEOSUtils::PackDegree(meta.bbox.array[0][1]);
        meta.bbox.array[1][0] = HDFEOSUtils::PackDegree(meta.bbox.array[1][0]);
        meta.bbox.array[1][1] = HDFEOSUtils::PackDegree(meta.bbox.array[1][1]);
    }

    // The grid is built under a temporary name beside the target, so that the target is
    // only ever replaced by a complete file. GDopen reopens (and truncates) that name.
    // The HDF libraries can abort inside their own error paths (HDF4 frees its stream twice
    // when the last flush of a file fails), and a file size limit kills with SIGXFSZ;
    // PendingFile removes the temporary on such signals as well.
    const std::string createFailed = "Failed to create HDF file " + quoted(hdfname) + ".";
    PendingFile output(hdfname);
    if (!mayCreate(hdfname) || !output.create() || !output.close() ||
        !fitsS2C(output.tempName())) {
        say(createFailed);
        return -1;
    }
    GridFile file(GDopen(S2C(output.tempName()).c_str(), DFACC_CREATE));
    if (!file.valid()) {
        say(createFailed);
        return -1;
    }

    // Extent of the write along each dimension of the field, in dimension-list order.
    int32 edge[3] = {meta.height, meta.width, 1};
    const char* dimList = DIM_LIST_2D;
    if (meta.band >= 2) {
        const int32 edges[3][3] = {
            {meta.band, meta.height, meta.width},
            {meta.height, meta.band, meta.width},
            {meta.height, meta.width, meta.band},
        };
        dimList = DIM_LISTS[meta.dimOrder];
        std::copy(edges[meta.dimOrder], edges[meta.dimOrder] + 3, edge);
    }

    const std::int64_t size = rasterBytes(meta);
    say("buffer size : " + std::to_string(static_cast<std::uint32_t>(size)));

    // Declared before the buffer so that every way out frees the buffer, then detaches
    // the grid, then closes the file, then removes the temporary.
    Grid grid;
    std::unique_ptr<void, FreeDeleter> buffer(std::malloc(static_cast<size_t>(size)));
    if (!buffer) {
        say("Failed to allocate buffer of " + std::to_string(size) + " bytes.");
        return -1;
    }
    adviseHugePages(buffer.get(), static_cast<size_t>(size));

    {
        std::ifstream raw(binname, std::ios::in | std::ios::binary);
        if (!raw.is_open()) {
            say("Failed to open binary file " + quoted(binname) + ".");
            return -1;
        }
        raw.read(static_cast<char*>(buffer.get()), static_cast<std::streamsize>(size));
        const std::streamsize got = raw.gcount();
        if (got < size) {
            // Writing the field anyway would store whatever the buffer held before.
            say("Binary file " + quoted(binname) + " holds " + std::to_string(got) +
                " bytes, fewer than the " + std::to_string(size) + " bytes of the raster.");
            return -1;
        }
    }

    // Only now that the raster is known to be there: on tmpfs, space set aside is memory.
    DiskReservation room;
    if (!room.reserve(output.tempName(), size + HDF_OVERHEAD_BYTES)) {
        say("No room on disk for HDF file " + quoted(hdfname) + ".");
        return -1;
    }

    bool written = false;
    S2C gridName(meta.gridName);
    grid = Grid(GDcreate(file.id(), gridName.c_str(), meta.width, meta.height,
                         meta.bbox.array[0], meta.bbox.array[1]));
    if (!grid.valid())
        say("Failed to Create Grid.");
    else if (GDdefproj(grid.id(), meta.projCode, meta.zoneCode, meta.sphereCode,
                       meta.projParam) != 0)
        say("Failed to Define projection.");
    else if (GDdeforigin(grid.id(), meta.originCode) != 0)
        say("Failed to Define origin code.");
    else if (GDdefpixreg(grid.id(), meta.pixRegCode) != 0)
        say("Failed to Define pixel registration.");
    else if (GDdefcomp(grid.id(), HDFE_COMP_NONE, nullptr) != 0)
        say("Failed to Define compress mode.");
    else if (GDdeftile(grid.id(), HDFE_NOTILE, 0, nullptr) != 0)
        say("Failed to Define tile.");
    else if (meta.band >= 2 && GDdefdim(grid.id(), BAND_DIM, meta.band) != 0)
        say("Failed to Define Band dimension.");
    else if (GDdeffield(grid.id(), gridName.c_str(), dimList, meta.dataType, HDFE_NOMERGE) != 0)
        say("Failed to Define data field.");
    else
        written = true;

    if (written && GDwritefield(grid.id(), gridName.c_str(), nullptr, nullptr, edge,
                                buffer.get()) != 0) {
        say("Failed to Writing data field " + meta.gridName);
        written = false;
    }

    // Kept to check the closed file against.
    char lastSample[16];
    const int sampleSize = meta.byteSize();
    std::memcpy(lastSample, static_cast<const char*>(buffer.get()) + size - sampleSize,
                static_cast<size_t>(sampleSize));
    buffer.reset();
    if (!written)
        return -1;
    // The library writes its last structures while detaching and closing; a file that
    // did not close cleanly, or does not read back, must not replace the target.
    const bool detached = grid.detach();
    const bool closed = file.close();
    const int32 rank = meta.band >= 2 ? 3 : 2;
    if (!detached || !closed ||
        !readsBack(output.tempName(), meta.gridName, rank, edge, meta.dataType, lastSample,
                   sampleSize)) {
        say("Failed to close HDF file " + quoted(hdfname) + ".");
        return -1;
    }
    room.trim();
    if (!output.commit()) {
        say(createFailed);
        return -1;
    }
    return 0;
}
