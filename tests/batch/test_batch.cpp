// The batch recipes of docs/batch, run as a user runs them over a directory of GeoTIFFs, two of
// them refused: a refused file fails only itself, every other grid is complete and reads in
// GDAL as its GeoTIFF does, nothing temporary is left, and a second run redoes only what failed.
#include "files.h"
#include "gdal.h"
#include "layouts.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

using kit::GeoTiffDesc;
using kit::runProgram;
using kit::ScopedTempDir;

namespace {

// Layouts of the catalogue that each give an accepted input of their own kind.
const char* const kGoodLayouts[] = {
    "u8 rgb strips",         "i16 one band UTM 33N", "f64 2 bands BigTIFF",
    "u8 rgb LZW",            "u16 2 bands deflate",  "u8 rgb JPEG YCbCr strips",
    "u8 rgb tiled LZW",      "f32 3 separate planes tiled UTM 11N",
};
const std::vector<std::string> kRefused = {"mercator", "not-a-tiff"};

std::vector<std::string> goodNames()
{
    std::vector<std::string> names;
    for (size_t i = 0; i < std::size(kGoodLayouts); ++i)
        names.push_back("g" + std::to_string(i));
    return names;
}

std::string dirOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

/// A directory holding in/ with eight accepted GeoTIFFs and two refused files.
struct BatchDir {
    ScopedTempDir dir;

    BatchDir()
    {
        ::mkdir(in("").c_str(), 0755);
        const auto names = goodNames();
        for (size_t i = 0; i < names.size(); ++i) {
            const kit::RasterLayout* layout = nullptr;
            for (const auto& l : kit::rasterLayouts())
                if (l.name == kGoodLayouts[i])
                    layout = &l;
            if (!layout)
                throw std::runtime_error(std::string("no layout ") + kGoodLayouts[i]);
            kit::writeGeoTiff(in(names[i] + ".tif"), layout->desc);
        }
        GeoTiffDesc mercator;
        mercator.georef = GeoTiffDesc::Projected;
        mercator.pcs = 3857;
        kit::writeGeoTiff(in("mercator.tif"), mercator);
        kit::writeFile(in("not-a-tiff.tif"), "not a TIFF at all\n");
    }

    std::string in(const std::string& name) const { return dir.file("in/" + name); }

    /// Runs a shell command in the directory, with the built programs first on PATH.
    kit::RunResult run(const std::string& command) const
    {
        return runProgram("/bin/sh", {"sh", "-c", "cd \"$1\" && PATH=\"$2:$3:$PATH\" && " + command, "sh",
                                      dir.path(), dirOf(RASTDUMP_PATH), dirOf(GRIDLOAD_PATH)});
    }

    /// Modification times of the grids written, by name.
    std::map<std::string, timespec> gridTimes() const
    {
        std::map<std::string, timespec> times;
        for (const auto& name : kit::listDir(dir.file("out"))) {
            struct stat st;
            if (::stat(dir.file("out/" + name).c_str(), &st) == 0)
                times[name] = st.st_mtim;
        }
        return times;
    }

    /// Every accepted input has its grid, GDAL reads the same pixels from it as from the GeoTIFF,
    /// the refused ones have nothing, and no temporary is left anywhere.
    void expectGoodGridsOnly() const
    {
        std::vector<std::string> grids;
        for (const auto& name : goodNames()) {
            SCOPED_TRACE(name);
            grids.push_back(name + ".hdf");
            const std::string pixels = kit::gdalRaw(kit::gridSubdataset(dir.file("out/" + name + ".hdf"), name),
                                                    "BSQ", dir.file("grid.img"));
            EXPECT_FALSE(pixels.empty());
            EXPECT_TRUE(pixels == kit::gdalRaw(in(name + ".tif"), "BSQ", dir.file("tiff.img")))
                << "pixels differ";
        }
        for (const auto& scratch : kit::listDir(dir.path()))
            if (scratch.rfind("grid.", 0) == 0 || scratch.rfind("tiff.", 0) == 0)
                ::unlink(dir.file(scratch).c_str());
        std::vector<std::string> outputs;
        for (const auto& name : kit::listDir(dir.file("out")))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".hdf") == 0)
                outputs.push_back(name);
        EXPECT_EQ(outputs, grids);
        for (const auto& refused : kRefused)
            EXPECT_FALSE(kit::fileExists(dir.file("work/" + refused + ".raw.met"))) << refused;
        for (const char* sub : {"in", "work", "out"})
            for (const auto& name : kit::listDir(dir.file(sub)))
                EXPECT_FALSE(kit::isTemporary(name)) << sub << "/" << name;
    }
};

std::string recipe(const std::string& name)
{
    return std::string(BATCH_RECIPES_DIR) + "/" + name;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool exists(const std::string& program)
{
    return !kit::findOnPath(program).empty();
}

} // namespace

TEST(Make, RefusedFilesFailOnlyThemselvesAndARerunRedoesOnlyWhatIsMissing)
{
    ASSERT_TRUE(exists("make")) << "make is not installed";
    ASSERT_FALSE(kit::gdalProgram("gdal_translate").empty()) << "gdal-bin is not installed";
    BatchDir b;
    const std::string make = "make -k -j 2 -f " + recipe("Makefile");
    auto first = b.run(make);
    EXPECT_NE(first.status, 0) << first.out << first.err;
    b.expectGoodGridsOnly();

    // What SIGKILL leaves: g0's grid unfinished (its temporary only), g1's raw file moved into
    // place without its sidecar.
    ::unlink(b.dir.file("out/g0.hdf").c_str());
    kit::writeFile(b.dir.file("out/.g0.hdf.tmp-killed00"), "half a grid");
    ::unlink(b.dir.file("out/g1.hdf").c_str());
    ::unlink(b.dir.file("work/g1.raw.met").c_str());
    auto second = b.run(make);
    EXPECT_NE(second.status, 0);
    // make echoes every command it runs: g0 needs only its grid again, g1 both steps, the other
    // accepted files nothing.
    for (const auto& name : goodNames()) {
        const bool convert = second.out.find("rastdump --convert-to-BSQ in/" + name + ".tif ") != std::string::npos;
        const bool load = second.out.find("gridload work/" + name + ".raw ") != std::string::npos;
        EXPECT_EQ(convert, name == "g1") << name << ":\n" << second.out;
        EXPECT_EQ(load, name == "g0" || name == "g1") << name << ":\n" << second.out;
    }
    for (const auto& name : goodNames())
        EXPECT_EQ(b.run(make + " -q out/" + name + ".hdf").status, 0) << name << " not up to date";
    for (const auto& name : kRefused)
        EXPECT_NE(b.run(make + " -q out/" + name + ".hdf").status, 0) << name << " looks up to date";

    // The rerun removed what the killed run of g0 left. The clean-up of outputs not made again
    // removes what no run holds, whatever its age: a killed run's (a grid's private directory),
    // not a running one's, which holds its lock.
    EXPECT_FALSE(kit::fileExists(b.dir.file("out/.g0.hdf.tmp-killed00")));
    ASSERT_EQ(::mkdir(b.dir.file("out/.g9.hdf.tmp-killed00").c_str(), 0700), 0);
    kit::writeFile(b.dir.file("out/.g9.hdf.tmp-killed00/g9.hdf"), "half a grid");
    kit::writeFile(b.dir.file("work/.g2.raw.tmp-running0"), "half a raster");
    const int running = ::open(b.dir.file("work/.g2.raw.tmp-running0").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);
    ASSERT_EQ(b.run("find work out -name '.*.tmp-*' -prune -exec flock -n {} rm -rf {} \\;").status, 0);
    EXPECT_FALSE(kit::fileExists(b.dir.file("out/.g9.hdf.tmp-killed00")));
    EXPECT_TRUE(kit::fileExists(b.dir.file("work/.g2.raw.tmp-running0")));
    ::close(running);
    ::unlink(b.dir.file("work/.g2.raw.tmp-running0").c_str());
    b.expectGoodGridsOnly();
}

TEST(Parallel, RefusedJobsFailAndARetryRunsOnlyThem)
{
    ASSERT_TRUE(exists("parallel")) << "GNU parallel is not installed (Debian package parallel)";
    ASSERT_FALSE(kit::gdalProgram("gdal_translate").empty()) << "gdal-bin is not installed";
    BatchDir b;
    auto first = b.run("sh " + recipe("parallel.sh") + " -j 2");
    EXPECT_EQ(first.status, 2) << "parallel's status is the number of failed jobs\n" << first.err;
    b.expectGoodGridsOnly();
    const auto before = b.gridTimes();

    auto retry = b.run("parallel --retry-failed --joblog convert.log");
    EXPECT_EQ(retry.status, 2) << retry.err;
    EXPECT_EQ(b.gridTimes().size(), before.size());
    for (const auto& [name, time] : b.gridTimes())
        EXPECT_TRUE(sameTime(before.at(name), time)) << name << " was written again";
    // One line per job of the first run, then one per retried job: the two refused.
    const auto log = kit::readLines(b.dir.file("convert.log"));
    ASSERT_EQ(log.size(), 1 + goodNames().size() + 2 * kRefused.size());
    std::string retried = log[log.size() - 2] + "\n" + log.back();
    for (const auto& name : kRefused)
        EXPECT_NE(retried.find("in/" + name + ".tif"), std::string::npos) << retried;
}

TEST(Xargs, OnlyTheWrapperConvertsPastARefusedFile)
{
    ASSERT_FALSE(kit::gdalProgram("gdal_translate").empty()) << "gdal-bin is not installed";
    BatchDir b;
    // GNU xargs stops reading at a command's status 255: one file at a time, the file after the
    // refused one is never started.
    auto bare = b.run("mkdir -p work && printf '%s\\n' in/g0.tif in/mercator.tif in/g1.tif | xargs -n 1 sh -c "
                      "'rastdump --convert-to-BSQ \"$1\" \"work/$(basename \"$1\" .tif).raw\"' sh");
    EXPECT_EQ(bare.status, 124);
    EXPECT_TRUE(kit::fileExists(b.dir.file("work/g0.raw.met")));
    EXPECT_FALSE(kit::fileExists(b.dir.file("work/g1.raw.met")));

    auto wrapped = b.run("sh " + recipe("xargs.sh"));
    EXPECT_EQ(wrapped.status, 123) << wrapped.err;
    b.expectGoodGridsOnly();
}

TEST(Slurm, ArrayTasksTogetherConvertTheWholeListOnce)
{
    ASSERT_FALSE(kit::gdalProgram("gdal_translate").empty()) << "gdal-bin is not installed";
    BatchDir b;
    ASSERT_EQ(b.run("find in -name '*.tif' | sort > files.txt").status, 0);
    // Ten files in chunks of three: four tasks; the refused files are 9th and 10th in the list
    // ("mercator", "not-a-tiff" sort after g0..g7), in tasks 2 and 3.
    auto task = [&](int id) {
        return b.run("SLURM_ARRAY_TASK_ID=" + std::to_string(id) + " bash " + recipe("slurm-array.sh") +
                     " files.txt 3").status;
    };
    const int expected[] = {0, 0, 1, 1};
    for (int id = 0; id < 4; ++id)
        EXPECT_EQ(task(id), expected[id]) << "task " << id;
    b.expectGoodGridsOnly();
    const auto before = b.gridTimes();
    for (int id = 0; id < 4; ++id)
        EXPECT_EQ(task(id), expected[id]) << "task " << id << ", second time";
    for (const auto& [name, time] : b.gridTimes())
        EXPECT_TRUE(sameTime(before.at(name), time)) << name << " was written again";
}
