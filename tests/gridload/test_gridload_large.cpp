// A raster larger than a grid file holds, split into a set: every part is GDAL's reading of its
// window of the raw file, and gridload's memory does not grow with the raster. Slow: the set
// takes 2.4 GB of disk, and GDAL reads it all once more.
#include "gdal.h"
#include "grid_codes.h"
#include "grid_limits.h"
#include "gridload_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using kit::ScopedTempDir;

TEST(GridloadLarge, SplitSetOfARasterBeyondOneFileIsExact)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "GDAL's programs are not installed (Debian package gdal-bin)";
    // 40000 x 30000 16-bit samples: 2.4 GB, more than one grid file holds.
    const int width = 40000, height = 30000;
    const std::int64_t bytes = std::int64_t(width) * height * 2, row = std::int64_t(width) * 2;
    static_assert(std::int64_t(40000) * 30000 * 2 > MAX_RASTER_BYTES, "the raster fits one grid file");
    ScopedTempDir dir;
    struct statvfs fs;
    const std::int64_t needed = 2 * bytes + (512 << 20);   // the set, and GDAL's copies of a part and a window
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    if (std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize) < needed)
        GTEST_SKIP() << "less than " << needed / (1 << 20) << " MiB free in " << dir.path()
                     << "; the raster beyond one grid file was not split";

    // Sparse but for bands of patterned rows every 2999 rows, which cross the parts' edges
    // wherever they fall, and the last rows.
    const std::string raw = dir.file("in.raw");
    const Metadata meta = kit::sampleMeta("large", width, height, 1, 0, numtype::UINT16);
    ASSERT_TRUE(Metadata(meta).write(raw + ".met"));
    {
        const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        bool written = ::ftruncate(fd, bytes) == 0;
        std::uint32_t seed = 50;
        for (std::int64_t at = 0; written && at < height; at += 2999) {
            const std::string band = kit::patternBytes(size_t(row) * 3, seed++);
            written = ::pwrite(fd, band.data(), band.size(), at * row) == ssize_t(band.size());
        }
        const std::string tail = kit::patternBytes(size_t(row) * 2, seed);
        written = written && ::pwrite(fd, tail.data(), tail.size(), bytes - std::int64_t(tail.size())) ==
                                 ssize_t(tail.size());
        ASSERT_EQ(::close(fd), 0);
        ASSERT_TRUE(written);
    }
    struct stat st;
    ASSERT_EQ(::stat(raw.c_str(), &st), 0);
    if (std::int64_t(st.st_blocks) * 512 > (64 << 20))
        GTEST_SKIP() << "the file system of " << dir.path() << " keeps no sparse files; the raster beyond one grid "
                     << "file was not split";

    // Without --split the raster is refused; with it, it becomes a set of parts each under
    // the limit, and gridload the first child of this process, its peak memory its own.
    const auto refused = gridtest::runGridload(raw, dir.file("one.hdf"));
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(kit::fileExists(dir.file("one.hdf")));
    const auto run = gridtest::runGridloadWith({"--split"}, raw, dir.file("out.hdf"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    struct rusage usage;
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 320 << 10) << "gridload's peak memory in KiB, for a raster of 2.4 GB";
    std::int64_t stored = 0;
    for (const std::string& name : kit::listDir(dir.file("out.hdf"))) {
        ASSERT_EQ(::stat(dir.file("out.hdf/" + name).c_str(), &st), 0);
        EXPECT_LE(st.st_size, MAX_HDF_FILE_BYTES) << name;
        stored += st.st_size;
    }
    EXPECT_GE(stored, bytes);

    int parts = 0;
    EXPECT_EQ(gridtest::partsAgainstRaw(dir.file("out.hdf"), meta, raw, dir.path(), parts), "");
    EXPECT_GE(parts, 2);
}
