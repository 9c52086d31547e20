// The largest raster a grid holds, through gridload and back through GDAL: the HDF libraries'
// own records must not land in the field, as they did when the field ended at byte 2^31.
#include "gdal.h"
#include "grid_codes.h"
#include "grid_limits.h"
#include "gridload_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using kit::ScopedTempDir;

// 16384 rows of 131008 bytes: MAX_RASTER_BYTES. The raw file is sparse but for a patterned
// first row and last four rows, so it costs little to read; the grid takes 2 GB of disk.
TEST(GridloadEdge, LargestRasterReadsBackWhole)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "GDAL's programs are not installed (Debian package gdal-bin)";
    const int width = 131008, height = 16384;
    static_assert(std::int64_t(131008) * 16384 == MAX_RASTER_BYTES, "the raster is not the largest");
    ScopedTempDir dir;
    struct statvfs fs;
    const std::int64_t needed = MAX_RASTER_BYTES + HDF_STRUCTURE_BYTES + (256 << 20);
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    if (std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize) < needed)
        GTEST_SKIP() << "less than " << needed / (1 << 20) << " MiB free in " << dir.path()
                     << " for the grid of 2 GB; the largest raster was not loaded";

    const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
    const std::string head = kit::patternBytes(width, 3), tail = kit::patternBytes(std::int64_t(width) * 4, 4);
    ASSERT_TRUE(kit::sampleMeta("edge", width, height, 1, 0, numtype::UINT8).write(raw + ".met"));
    {
        const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const bool written = ::ftruncate(fd, MAX_RASTER_BYTES) == 0 &&
                             ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size()) &&
                             ::pwrite(fd, tail.data(), tail.size(), MAX_RASTER_BYTES - off_t(tail.size())) ==
                                 ssize_t(tail.size());
        ASSERT_EQ(::close(fd), 0);
        ASSERT_TRUE(written);
    }
    struct stat st;
    ASSERT_EQ(::stat(raw.c_str(), &st), 0);
    if (std::int64_t(st.st_blocks) * 512 > (64 << 20))
        GTEST_SKIP() << "the file system of " << dir.path() << " keeps no sparse files; the largest raster was "
                     << "not loaded";

    const auto run = gridtest::runGridload(raw, hdf);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "buffer size : 2146435072\n");
    ASSERT_EQ(::stat(hdf.c_str(), &st), 0);
    EXPECT_LE(st.st_size, MAX_HDF_FILE_BYTES);
    ::unlink(raw.c_str());

    // GDAL's reading of the first row and of the last rows, which the library's records
    // overwrote when they did not fit before byte 2^31.
    const std::string grid = kit::gridSubdataset(hdf, "edge");
    const auto window = [&](int row, int rows) {
        return kit::gdalRaw(grid, "BSQ", dir.file("window.raw"),
                            {"-srcwin", "0", std::to_string(row), std::to_string(width), std::to_string(rows)});
    };
    EXPECT_TRUE(window(0, 1) == head);
    EXPECT_TRUE(window(height - 4, 4) == tail);
    EXPECT_TRUE(window(height / 2, 1) == std::string(width, '\0'));
}
