/*
 * Test helpers that run the built gridload as a separate program and check what it wrote.
 * loadPattern writes a seeded pattern raster with its sidecar, runs gridload on it, and returns
 * the bytes it wrote so a test can compare them with gridload's output. partsAgainstRaw reads the
 * index of a split set and has GDAL convert each listed part to a plain band-sequential scratch
 * file. It then compares that file band by band and row by row with the same window of the raw
 * file, which rawRow reads.
 */
#include "gridload_fixture.h"

namespace gridtest {

kit::RunResult runGridload(const std::string& raw, const std::string& hdf)
{
    return kit::runProgram(GRIDLOAD_PATH, {"gridload", raw, hdf});
}

std::string loadPattern(const kit::ScopedTempDir& dir, const Metadata& meta, uint32_t seed,
                        kit::RunResult& run)
{
    const std::string raster =
        kit::patternBytes(size_t(meta.width) * meta.height * meta.band * meta.byteSize(), seed);
    kit::writeRawAndSidecar(dir.file("in.raw"), meta, raster);
    run = runGridload(dir.file("in.raw"), dir.file("out.hdf"));
    return raster;
}

} // namespace gridtest

#include "gdal.h"
#include "grid_codes.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace gridtest {

kit::RunResult runGridloadWith(std::vector<std::string> options, const std::string& raw, const std::string& hdf)
{
    std::vector<std::string> argv = {"gridload"};
    // Options go between the program name and the two file names.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(raw);
    argv.push_back(hdf);
    return kit::runProgram(GRIDLOAD_PATH, argv);
}

namespace {

// Row `y` (from the top of the raster) of band `b`, columns [col, col + cols), of the raw file
// open as `fd` in the sidecar's order of dimensions.
std::string rawRow(int fd, const Metadata& m, int b, int64_t y, int64_t col, int64_t cols)
{
    const int64_t w = m.width, h = m.height, bands = m.band, s = m.byteSize();
    // With one band, dimOrder is ignored and the layout is read as band-sequential.
    const bool bip = bands > 1 && m.dimOrder == 2, bil = bands > 1 && m.dimOrder == 1;
    // BIL example: w=4, bands=3, s=2, y=1, b=2, col=0 gives ((1*3+2)*4+0)*2 = 40. BIP reads whole
    // pixels of all bands and picks out band b afterwards.
    const int64_t at = bip ? (y * w + col) * bands * s : bil ? ((y * bands + b) * w + col) * s : ((b * h + y) * w + col) * s;
    std::string bytes(size_t(bip ? cols * bands * s : cols * s), '\0');
    // A short read returns an empty string, which never equals a non-empty row from GDAL.
    if (::pread(fd, bytes.data(), bytes.size(), at) != ssize_t(bytes.size()))
        return "";
    if (!bip)
        return bytes;
    std::string row(size_t(cols * s), '\0');
    // Within the pixels read, sample x of band b starts at byte (x*bands+b)*s.
    for (int64_t x = 0; x < cols; ++x)
        std::memcpy(&row[size_t(x * s)], &bytes[size_t((x * bands + b) * s)], size_t(s));
    return row;
}

} // namespace

std::string partsAgainstRaw(const std::string& setDir, const Metadata& meta, const std::string& raw,
                            const std::string& scratchDir, int& parts)
{
    std::ifstream index(setDir + "/" + meta.gridName + ".parts");
    std::string head, file, problems;
    // Skips the index's header line.
    std::getline(index, head);
    int r = 0, c = 0, row = 0, col = 0, rows = 0, cols = 0;
    parts = 0;
    const int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return raw + " cannot be read\n";
    const std::string partFile = scratchDir + "/part.img";
    // The window's top-left row and column and its size come from row, col, rows and cols.
    while (index >> r >> c >> file >> row >> col >> rows >> cols) {
        ++parts;
        // GDAL reads the part; the raw file's window is read as it lies, row by row, since the
        // parts of a large set are too big to hold.
        const auto made = kit::gdalTranslate({"-of", "ENVI", "-co", "INTERLEAVE=BSQ"},
                                             kit::gridSubdataset(setDir + "/" + file, meta.gridName), partFile);
        std::ifstream part(partFile, std::ios::binary);
        // A nonzero status, "ERROR" on standard error or no scratch file counts as unreadable, and
        // the part still counts in `parts`.
        if (made.status != 0 || made.err.find("ERROR") != std::string::npos || !part) {
            problems += file + ": GDAL cannot read it: " + made.err + "\n";
            continue;
        }
        std::string got(size_t(cols) * meta.byteSize(), '\0');
        std::string difference;
        // Stops at the first differing row, so each part adds at most one line.
        for (int b = 0; b < meta.band && difference.empty(); ++b)
            for (int y = 0; y < rows && difference.empty(); ++y)
                if (!part.read(got.data(), std::streamsize(got.size())) ||
                    got != rawRow(fd, meta, b, int64_t(row) + y, col, cols))
                    difference = file + ": band " + std::to_string(b + 1) + ", row " + std::to_string(y) +
                                 " of the part is not that row of its window of the raster, as GDAL reads it\n";
        // Once every row matches, any byte left over means GDAL's part is larger than the window.
        if (difference.empty() && part.peek() != std::ifstream::traits_type::eof())
            difference = file + ": GDAL reads more than the window of the raster\n";
        problems += difference;
        part.close();
        std::remove(partFile.c_str());
    }
    ::close(fd);
    return problems;
}

} // namespace gridtest
