// The README's quick start and the batch recipes of docs/batch.md and docs/batch/, run as a user
// runs them. Every command is taken from its document when the test runs, never copied into
// this file, and run as written by bash in a directory of small GeoTIFFs, two of them refused,
// with the built programs first on PATH. The one change made to a command is the directory the
// package installs the recipes in, /usr/share/doc/geogrid/batch/, which stands for the source
// tree's docs/batch/. A refused file fails only itself, every other grid is complete and reads
// in GDAL as its GeoTIFF does, nothing temporary is left, and a second run redoes only what
// failed. Slurm, and other machines to log in to, are not at hand: Slurm's task is run the way
// the page tells a user to try it on one machine, and sbatch and ssh are stand-ins that run
// their tasks and commands here (ssh in a directory of the "host" that shares no file with the
// one the recipe runs in).
#include "doc_blocks.h"
#include "files.h"
#include "gdal.h"
#include "layouts.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>

using kit::GeoTiffDesc;
using kit::runProgram;
using kit::ScopedTempDir;

namespace {

const std::string kReadme = std::string(SOURCE_DIR) + "/README.md";
const std::string kBatchPage = std::string(SOURCE_DIR) + "/docs/batch.md";
const std::string kInstalledRecipes = "/usr/share/doc/geogrid/batch/";

// Layouts of the catalogue that each give an accepted input of their own kind.
const char* const kGoodLayouts[] = {
    "u8 rgb strips",         "i16 one band UTM 33N", "f64 2 bands BigTIFF",
    "u8 rgb LZW",            "u16 2 bands deflate",  "u8 rgb JPEG YCbCr strips",
    "u8 rgb tiled LZW",      "f32 3 separate planes tiled UTM 11N",
};
const std::vector<std::string> kRefused = {"nad27", "not-a-tiff"};
// The extensions the recipes take, given to the inputs in turn.
const char* const kExtensions[] = {".tif", ".tiff", ".TIF", ".TIFF"};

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

const GeoTiffDesc& layoutDesc(const std::string& name)
{
    for (const auto& l : kit::rasterLayouts())
        if (l.name == name)
            return l.desc;
    throw std::runtime_error("no layout " + name);
}

void writeRefused(const std::string& nad27Path, const std::string& notATiffPath)
{
    GeoTiffDesc nad27;
    nad27.georef = GeoTiffDesc::Projected;
    nad27.pcs = 26717;
    kit::writeGeoTiff(nad27Path, nad27);
    kit::writeFile(notATiffPath, "not a TIFF at all\n");
}

/// A command of a document as it would run from the source tree: the recipes' installed
/// directory replaced by docs/batch/.
std::string fromSourceTree(std::string command)
{
    for (size_t at = command.find(kInstalledRecipes); at != std::string::npos;
         at = command.find(kInstalledRecipes, at))
        command.replace(at, kInstalledRecipes.size(), std::string(BATCH_RECIPES_DIR) + "/");
    return command;
}

/// The code blocks of a section of a document, which must hold at least `count`, as they would
/// run from the source tree.
std::vector<std::string> blocks(const std::string& path, const std::string& section, size_t count)
{
    auto texts = docs::sectionBlocks(path, section);
    if (texts.size() < count)
        throw std::runtime_error(path + ": section \"" + section + "\" holds " + std::to_string(texts.size()) +
                                 " code blocks, not " + std::to_string(count));
    for (auto& text : texts)
        text = fromSourceTree(text);
    return texts;
}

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

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// A scratch directory in which documented commands run.
struct Scratch {
    ScopedTempDir dir;

    /// Runs `command` with bash in the directory, with the built programs first on PATH and
    /// before them `extraPath` if given.
    kit::RunResult run(const std::string& command, const std::string& extraPath = "") const
    {
        const std::string path = (extraPath.empty() ? "" : extraPath + ":") + dirOf(RASTDUMP_PATH) + ":" +
                                 dirOf(GRIDLOAD_PATH);
        return runProgram("/bin/bash", {"bash", "-c", "cd \"$1\" && PATH=\"$2:$PATH\" && eval \"$3\"", "bash",
                                        dir.path(), path, command});
    }

    /// Writes an executable script.
    void writeScript(const std::string& name, const std::string& text) const
    {
        kit::writeFile(dir.file(name), text);
        ::chmod(dir.file(name).c_str(), 0755);
    }
};

/// A directory holding in/ with eight accepted GeoTIFFs and two refused files, named with
/// every extension the recipes take, and files they leave alone: one of the same name as an
/// input in a subfolder, and one of another extension.
struct BatchDir : Scratch {
    BatchDir()
    {
        ::mkdir(in("").c_str(), 0755);
        const auto names = goodNames();
        for (size_t i = 0; i < names.size(); ++i)
            kit::writeGeoTiff(input(names[i]), layoutDesc(kGoodLayouts[i]));
        writeRefused(input("nad27"), input("not-a-tiff"));
        ::mkdir(in("sub").c_str(), 0755);
        kit::writeFile(in("sub/g0.tif"), "in a subfolder\n");
        kit::writeFile(in("g9.tif.txt"), "no GeoTIFF\n");
    }

    std::string in(const std::string& name) const { return dir.file("in/" + name); }

    /// The file of the input named `name`, with its extension.
    static std::string inputName(const std::string& name)
    {
        const auto names = goodNames();
        const size_t at = std::find(names.begin(), names.end(), name) - names.begin();
        const size_t refused = std::find(kRefused.begin(), kRefused.end(), name) - kRefused.begin();
        return name + kExtensions[(at < names.size() ? at : refused + 1) % std::size(kExtensions)];
    }
    std::string input(const std::string& name) const { return in(inputName(name)); }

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

    void expectGridsUntouchedSince(const std::map<std::string, timespec>& before) const
    {
        const auto after = gridTimes();
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, time] : after)
            EXPECT_TRUE(before.count(name) && sameTime(before.at(name), time)) << name << " was written again";
    }

    /// Every accepted input has its grid, GDAL reads the same pixels from it as from the GeoTIFF,
    /// the refused ones have nothing, and no temporary is left anywhere.
    void expectGoodGridsOnly(bool rawKept = false) const
    {
        std::vector<std::string> grids;
        for (const auto& name : goodNames()) {
            SCOPED_TRACE(name);
            grids.push_back(name + ".hdf");
            const std::string pixels = kit::gdalRaw(kit::gridSubdataset(dir.file("out/" + name + ".hdf"), name),
                                                    "BSQ", dir.file("grid.img"));
            EXPECT_FALSE(pixels.empty());
            EXPECT_TRUE(pixels == kit::gdalRaw(input(name), "BSQ", dir.file("tiff.img")))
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
        // Each raw file and sidecar went once its grid was in place.
        if (!rawKept)
            for (const auto& name : kit::listDir(dir.file("work")))
                ADD_FAILURE() << "work/" << name << " is left";
        for (const char* sub : {"in", "work", "out"})
            for (const auto& name : kit::listDir(dir.file(sub)))
                EXPECT_FALSE(kit::isTemporary(name)) << sub << "/" << name;
    }

    /// Each refused file's reason, as rastdump prints it, is in `log`, and no file of the
    /// subfolder was tried.
    static void expectRefusalsIn(const std::string& log)
    {
        for (const auto& name : kRefused)
            EXPECT_TRUE(contains(log, "rastdump: in/" + inputName(name) + ": ")) << name << " not in:\n" << log;
        EXPECT_FALSE(contains(log, "in/sub/")) << log;
        EXPECT_FALSE(contains(log, "g9")) << log;
    }
};

bool haveGdal()
{
    return !kit::gdalProgram("gdal_translate").empty();
}

/// The hosts of parallel's job log (its second column), one per job.
std::multiset<std::string> jobHosts(const std::string& joblog)
{
    std::multiset<std::string> hosts;
    const auto lines = kit::readLines(joblog);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        std::string seq, host;
        fields >> seq >> host;
        hosts.insert(host);
    }
    return hosts;
}

/// Stands in for ssh: "logs in" to HOST by running the command here, in HOME_OF_HOST as its home
/// directory (HOSTS/HOST, which shares no file with the directory a recipe runs in, or this
/// machine's home, as on a shared file system), with SHELL set as sshd sets it: parallel's
/// remote wrapper runs the job with $SHELL, and a test run may have none.
const char* const kSshStandIn = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  case $1 in
    -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=$1; shift
[ "$1" = "--" ] && shift
home=HOME_OF_HOST
mkdir -p "$home" && cd "$home" && HOME=$home SHELL=/bin/sh exec sh -c "$*"
)";

/// Stands in for sbatch: runs every task of the --array range here, one after the other, as
/// Slurm would on its nodes, as job 1, each task with its SLURM_ARRAY_TASK_ID and its output in
/// the file the script's "#SBATCH --output" names (Slurm's own default otherwise); notes each
/// task's exit status in STATUSES, as sacct would show it.
const char* const kSbatchStandIn = R"(#!/bin/sh
array=
while [ $# -gt 0 ]; do
  case $1 in
    --array=*) array=${1#--array=}; shift ;;
    -*) shift ;;
    *) break ;;
  esac
done
script=$1; shift
pattern=$(sed -n 's/^#SBATCH --output=//p' "$script")
[ -n "$pattern" ] || pattern=slurm-%A_%a.out
echo "Submitted batch job 1"
i=${array%-*}
while [ "$i" -le "${array#*-}" ]; do
  out=$(echo "$pattern" | sed "s/%A/1/g; s/%a/$i/g")
  SLURM_ARRAY_JOB_ID=1 SLURM_ARRAY_TASK_ID=$i bash "$script" "$@" >"$out" 2>&1
  echo "$i $?" >>"STATUSES"
  i=$((i + 1))
done
)";

std::string withPath(std::string text, const std::string& placeholder, const std::string& path)
{
    text.replace(text.find(placeholder), placeholder.size(), path);
    return text;
}

} // namespace

// Every command block of the batch page, and those of the README run here, is run by a test
// below: a block added to a page, or one that moves to another section, fails this until a test
// runs it.
TEST(Docs, EveryCommandBlockIsRunByATest)
{
    std::map<std::string, int> batchPage;
    for (const auto& block : docs::codeBlocks(kBatchPage))
        ++batchPage[block.section];
    const std::map<std::string, int> run = {{"make", 2},         {"GNU parallel", 2},    {"Several machines", 2},
                                            {"xargs", 1},        {"Slurm job array", 3}, {"After a SIGKILL", 1}};
    EXPECT_EQ(batchPage, run);
    for (const auto& [section, count] :
         std::map<std::string, size_t>{
             {"Quick start", 1}, {"Without the raw file", 1}, {"Checking the output", 1}, {"Batch use", 1}})
        EXPECT_EQ(docs::sectionBlocks(kReadme, section).size(), count) << "README, " << section;
}

TEST(QuickStart, ConvertsAGeoTiffAndRefusesAsTheReadmeSays)
{
    ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
    const auto quickStart = blocks(kReadme, "Quick start", 1)[0];
    const auto checking = blocks(kReadme, "Checking the output", 1)[0];

    Scratch good;
    const GeoTiffDesc& desc = layoutDesc("u8 rgb strips");
    kit::writeGeoTiff(good.dir.file("in.tif"), desc);
    auto run = good.run(quickStart);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "buffer size : ")) << run.out;
    EXPECT_TRUE(kit::fileExists(good.dir.file("work/in.raw")));
    EXPECT_TRUE(kit::fileExists(good.dir.file("work/in.raw.met")));
    const std::string pixels =
        kit::gdalRaw(kit::gridSubdataset(good.dir.file("out/in.hdf"), "in"), "BSQ", good.dir.file("grid.img"));
    EXPECT_FALSE(pixels.empty());
    EXPECT_TRUE(pixels == kit::gdalRaw(good.dir.file("in.tif"), "BSQ", good.dir.file("tiff.img"))) << "pixels differ";

    auto check = good.run(checking);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(contains(check.out, "in(Band:in, YDim:in, XDim:in)")) << check.out;
    EXPECT_TRUE(contains(check.out, "Size is " + std::to_string(desc.width) + ", " + std::to_string(desc.height)))
        << check.out;

    // Both programs refuse with status 255 and a line on standard error, and leave nothing.
    for (const std::string refused : {"nad27", "not-a-tiff"}) {
        SCOPED_TRACE(refused);
        Scratch bad;
        writeRefused(bad.dir.file(refused == "nad27" ? "in.tif" : "other.tif"),
                     bad.dir.file(refused == "nad27" ? "other.tif" : "in.tif"));
        run = bad.run(quickStart);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_TRUE(contains(run.err, "rastdump: in.tif: ")) << run.err;
        EXPECT_TRUE(contains(run.err, "gridload: work/in.raw.met: ")) << run.err;
        EXPECT_EQ(kit::listDir(bad.dir.file("work")), std::vector<std::string>{});
        EXPECT_EQ(kit::listDir(bad.dir.file("out")), std::vector<std::string>{});
    }
}

TEST(QuickStart, ThroughAPipeTheGridIsTheSameAndARefusalFailsTheLine)
{
    const auto quickStart = blocks(kReadme, "Quick start", 1)[0];
    const auto piped = blocks(kReadme, "Without the raw file", 1)[0];
    Scratch viaFile, viaPipe;
    for (Scratch* s : {&viaFile, &viaPipe})
        kit::writeGeoTiff(s->dir.file("in.tif"), layoutDesc("u8 rgb strips"));
    ASSERT_EQ(viaFile.run(quickStart).status, 0);
    // Twice: the second run finds the pipe and the sidecar of the first.
    for (int i = 0; i < 2; ++i) {
        auto run = viaPipe.run(piped);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "buffer size : ")) << run.out;
        EXPECT_TRUE(kit::readFile(viaPipe.dir.file("out/in.hdf")) == kit::readFile(viaFile.dir.file("out/in.hdf")))
            << "the grids differ";
    }

    for (const std::string refused : {"nad27", "not-a-tiff"}) {
        SCOPED_TRACE(refused);
        Scratch bad;
        writeRefused(bad.dir.file(refused == "nad27" ? "in.tif" : "other.tif"),
                     bad.dir.file(refused == "nad27" ? "other.tif" : "in.tif"));
        auto run = bad.run(piped);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_TRUE(contains(run.err, "rastdump: in.tif: ")) << run.err;
        EXPECT_TRUE(contains(run.err, "gridload: work/in.raw.met: ")) << run.err;
        EXPECT_EQ(kit::listDir(bad.dir.file("work")), std::vector<std::string>{"in.raw"});
        EXPECT_EQ(kit::listDir(bad.dir.file("out")), std::vector<std::string>{});
    }
}

TEST(Make, RefusedFilesFailOnlyThemselvesAndARerunRedoesOnlyWhatIsMissing)
{
    ASSERT_TRUE(exists("make")) << "make is not installed";
    ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
    const auto page = blocks(kBatchPage, "make", 2);
    // The README shows the same command; running the page's runs it.
    EXPECT_EQ(blocks(kReadme, "Batch use", 1)[0], page[0]);
    // The rules shown are the Makefile's own: each line of them is one of its lines, in order.
    {
        const auto makefile = kit::readLines(recipe("Makefile"));
        auto at = makefile.begin();
        std::istringstream shown(page[1]);
        for (std::string line; std::getline(shown, line);) {
            at = std::find(at, makefile.end(), line);
            EXPECT_NE(at, makefile.end()) << "not in the Makefile (in this order): " << line;
        }
    }

    BatchDir b;
    // One command, which the probes below extend.
    ASSERT_EQ(page[0].find('\n'), page[0].size() - 1) << page[0];
    const std::string make = page[0].substr(0, page[0].size() - 1);
    auto first = b.run(make);
    EXPECT_NE(first.status, 0) << first.out << first.err;
    b.expectGoodGridsOnly();
    BatchDir::expectRefusalsIn(first.err);

    // make echoes every command it runs: which inputs a run converted, and which it loaded.
    auto expectRan = [](const kit::RunResult& run, const std::set<std::string>& converted,
                        const std::set<std::string>& loaded) {
        for (const auto& name : goodNames()) {
            EXPECT_EQ(contains(run.out, "rastdump --convert-to-BSQ in/" + BatchDir::inputName(name) + " "),
                      converted.count(name) == 1) << name << ":\n" << run.out;
            EXPECT_EQ(contains(run.out, "gridload work/" + name + ".raw "), loaded.count(name) == 1)
                << name << ":\n" << run.out;
        }
    };
    // Without the raw files a grid newer than its GeoTIFF is up to date. What SIGKILL leaves, g0's
    // grid unfinished (its temporary only), and a GeoTIFF changed since, are made again.
    ::unlink(b.dir.file("out/g0.hdf").c_str());
    // The temporary under the first of the names a run takes.
    kit::writeFile(b.dir.file("out/.g0.hdf.tmp-00000000"), "half a grid");
    {
        struct stat grid;
        ASSERT_EQ(::stat(b.dir.file("out/g2.hdf").c_str(), &grid), 0);
        const struct timespec newer[2] = {grid.st_mtim, {grid.st_mtim.tv_sec + 1, grid.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, b.input("g2").c_str(), newer, 0), 0);
    }
    auto second = b.run(make);
    EXPECT_NE(second.status, 0);
    expectRan(second, {"g0", "g2"}, {"g0", "g2"});
    for (const auto& name : goodNames())
        EXPECT_EQ(b.run(make + " -q out/" + name + ".hdf").status, 0) << name << " not up to date";
    for (const auto& name : kRefused)
        EXPECT_NE(b.run(make + " -q out/" + name + ".hdf").status, 0) << name << " looks up to date";
    // The rerun of g0 removed what its killed run left.
    EXPECT_FALSE(kit::fileExists(b.dir.file("out/.g0.hdf.tmp-00000000")));
    b.expectGoodGridsOnly();

    // KEEP_RAW=1 keeps the raw files and sidecars; then g0 needs only its grid again, and g1,
    // whose raw file was moved into place without its sidecar, both steps.
    ASSERT_EQ(b.run("rm -r out").status, 0);
    auto kept = b.run(make + " KEEP_RAW=1");
    EXPECT_NE(kept.status, 0);
    b.expectGoodGridsOnly(true);
    for (const auto& name : goodNames())
        EXPECT_TRUE(kit::fileExists(b.dir.file("work/" + name + ".raw.met"))) << name;
    ::unlink(b.dir.file("out/g0.hdf").c_str());
    ::unlink(b.dir.file("out/g1.hdf").c_str());
    ::unlink(b.dir.file("work/g1.raw.met").c_str());
    auto third = b.run(make + " KEEP_RAW=1");
    EXPECT_NE(third.status, 0);
    expectRan(third, {"g1"}, {"g0", "g1"});
    b.expectGoodGridsOnly(true);
}

TEST(AfterASigkill, CleanUpRemovesOnlyTemporariesNoRunHolds)
{
    const auto cleanUp = blocks(kBatchPage, "After a SIGKILL", 1)[0];
    Scratch s;
    ::mkdir(s.dir.file("work").c_str(), 0755);
    ::mkdir(s.dir.file("out").c_str(), 0755);
    // Whatever their age: a killed run's raw file and grid (a private directory), and a grid that
    // is no temporary; a running conversion's and a running load's hold their locks.
    const std::vector<std::string> killed = {"work/.g1.raw.tmp-killed01", "out/.g0.hdf.tmp-killed00"};
    const std::vector<std::string> running = {"work/.g3.raw.tmp-running0", "out/.g4.hdf.tmp-running1"};
    kit::writeFile(s.dir.file(killed[0]), "x");
    ASSERT_EQ(::mkdir(s.dir.file(killed[1]).c_str(), 0700), 0);
    kit::writeFile(s.dir.file(killed[1] + "/g0.hdf"), "x");
    kit::writeFile(s.dir.file("out/g2.hdf"), "x");
    kit::writeFile(s.dir.file(running[0]), "x");
    ASSERT_EQ(::mkdir(s.dir.file(running[1]).c_str(), 0700), 0);
    std::vector<int> locks;
    for (const auto& name : running) {
        locks.push_back(::open(s.dir.file(name).c_str(), O_RDONLY));
        ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0) << name;
    }
    auto run = s.run(cleanUp);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& name : killed)
        EXPECT_FALSE(kit::fileExists(s.dir.file(name))) << name;
    EXPECT_TRUE(kit::fileExists(s.dir.file("out/g2.hdf"))) << "a grid, no temporary, was removed";
    for (const auto& name : running)
        EXPECT_TRUE(kit::fileExists(s.dir.file(name))) << name;
    for (int fd : locks)
        ::close(fd);
}

TEST(Parallel, RefusedJobsFailAndARetryRunsOnlyThem)
{
    ASSERT_TRUE(exists("parallel")) << "GNU parallel is not installed (Debian package parallel)";
    ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
    const auto page = blocks(kBatchPage, "GNU parallel", 2);
    BatchDir b;
    auto first = b.run(page[0]);
    EXPECT_EQ(first.status, 2) << "parallel's status is the number of failed jobs\n" << first.err;
    b.expectGoodGridsOnly();
    BatchDir::expectRefusalsIn(first.err);
    const auto before = b.gridTimes();

    auto retry = b.run(page[1]);
    EXPECT_EQ(retry.status, 2) << retry.err;
    b.expectGridsUntouchedSince(before);
    // One line per job of the first run, then one per retried job: the two refused.
    const auto log = kit::readLines(b.dir.file("convert.log"));
    ASSERT_EQ(log.size(), 1 + goodNames().size() + 2 * kRefused.size());
    std::string retried = log[log.size() - 2] + "\n" + log.back();
    for (const auto& name : kRefused)
        EXPECT_TRUE(contains(retried, "in/" + BatchDir::inputName(name))) << retried;
}

TEST(Parallel, ScriptPassesItsArgumentsOn)
{
    ASSERT_TRUE(exists("parallel")) << "GNU parallel is not installed (Debian package parallel)";
    ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
    BatchDir b;
    auto run = b.run("sh " + recipe("parallel.sh") + " -j 2 --dry-run");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "rastdump --convert-to-BSQ in/" + BatchDir::inputName("g0") + " work/g0.raw"))
        << run.out;
    EXPECT_EQ(kit::listDir(b.dir.file("out")), std::vector<std::string>{}) << "--dry-run was not passed on";
    run = b.run("sh " + recipe("parallel.sh") + " -j 2");
    EXPECT_EQ(run.status, 2) << run.err;
    b.expectGoodGridsOnly();
    BatchDir::expectRefusalsIn(run.err);
    EXPECT_EQ(kit::readLines(b.dir.file("convert.log")).size(), 1 + goodNames().size() + kRefused.size());
}

// node1 and node2 are stand-ins for ssh logins (see kSshStandIn): with a shared file system
// they see the recipe's directory at its path, as this machine does; without one they have
// only their own directories, and rsync carries the files.
struct SeveralMachines : testing::Test {
    BatchDir b;
    std::string hosts = b.dir.file("hosts");
    std::string bin = b.dir.file("bin");

    void SetUp() override
    {
        ASSERT_TRUE(exists("parallel")) << "GNU parallel is not installed (Debian package parallel)";
        ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
        ::mkdir(hosts.c_str(), 0755);
        ::mkdir(bin.c_str(), 0755);
    }

    void logInsShareHome(bool shared)
    {
        const std::string home = shared ? R"sh("${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}")sh"
                                        : "\"" + hosts + "/$host\"";
        b.writeScript("bin/ssh", withPath(kSshStandIn, "HOME_OF_HOST", home));
    }
};

TEST_F(SeveralMachines, WithASharedFileSystem)
{
    logInsShareHome(true);
    const auto page = blocks(kBatchPage, "Several machines", 2);
    auto run = b.run(page[0], bin);
    EXPECT_EQ(run.status, 2) << run.err;
    b.expectGoodGridsOnly();
    BatchDir::expectRefusalsIn(run.err);
    const auto ran = jobHosts(b.dir.file("convert.log"));
    EXPECT_EQ(ran.size(), goodNames().size() + kRefused.size());
    EXPECT_GT(ran.count("node1") + ran.count("node2"), 0u) << "every job ran here";
}

TEST_F(SeveralMachines, WithoutASharedFileSystemTheFilesTravel)
{
    ASSERT_TRUE(exists("rsync")) << "rsync is not installed (Debian package rsync)";
    logInsShareHome(false);
    const auto page = blocks(kBatchPage, "Several machines", 2);
    auto run = b.run(page[1], bin);
    EXPECT_EQ(run.status, 2) << run.err;
    b.expectGoodGridsOnly();
    BatchDir::expectRefusalsIn(run.err);
    EXPECT_FALSE(kit::fileExists(b.dir.file("work"))) << "only out/ fills here";
    const auto ran = jobHosts(b.dir.file("convert.log"));
    EXPECT_EQ(ran.size(), goodNames().size() + kRefused.size());
    EXPECT_EQ(ran.count("node1") + ran.count("node2"), ran.size()) << "a job ran here";
    const auto hostDirs = kit::listDir(hosts);
    EXPECT_EQ(hostDirs, (std::vector<std::string>{"node1", "node2"}));
    for (const auto& host : hostDirs)
        EXPECT_EQ(kit::listDir(hosts + "/" + host), std::vector<std::string>{}) << host << ": left by the jobs";

    // The page's retry on the other machines: the same block with --resume-failed after
    // `parallel`, which runs the two refused jobs again, there.
    const auto before = b.gridTimes();
    std::string resume = page[1];
    const size_t at = resume.find("parallel --joblog");
    ASSERT_NE(at, std::string::npos);
    resume.insert(at + 8, " --resume-failed");
    run = b.run(resume, bin);
    EXPECT_EQ(run.status, 2) << run.err;
    b.expectGridsUntouchedSince(before);
    const auto again = jobHosts(b.dir.file("convert.log"));
    EXPECT_EQ(again.size(), ran.size() + kRefused.size());
    EXPECT_EQ(again.count("node1") + again.count("node2"), again.size()) << "a retried job ran here";
}

TEST(Xargs, OnlyTheWrapperConvertsPastARefusedFile)
{
    ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
    const auto page = blocks(kBatchPage, "xargs", 1)[0];
    BatchDir b;
    // GNU xargs stops reading at a command's status 255: one file at a time, the file after the
    // refused one is never started.
    auto bare = b.run("mkdir -p work && printf '%s\\n' in/" + BatchDir::inputName("g0") + " in/" +
                      BatchDir::inputName("nad27") + " in/" + BatchDir::inputName("g1") +
                      " | xargs -n 1 sh -c 'n=$(basename \"$1\"); rastdump --convert-to-BSQ \"$1\" \"work/${n%.*}.raw\"' sh");
    EXPECT_EQ(bare.status, 124);
    EXPECT_TRUE(kit::fileExists(b.dir.file("work/g0.raw.met")));
    EXPECT_FALSE(kit::fileExists(b.dir.file("work/g1.raw.met")));

    for (const std::string& command : {page, "sh " + recipe("xargs.sh")}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(b.run("rm -rf work out").status, 0);
        auto wrapped = b.run(command);
        EXPECT_EQ(wrapped.status, 123) << wrapped.err;
        b.expectGoodGridsOnly();
        BatchDir::expectRefusalsIn(wrapped.err);
    }
}

TEST(Slurm, SubmittedArrayConvertsTheListAndASecondSubmissionOnlyRetries)
{
    ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
    const auto page = blocks(kBatchPage, "Slurm job array", 3);
    BatchDir b;
    ::mkdir(b.dir.file("bin").c_str(), 0755);
    const std::string statuses = b.dir.file("bin/statuses");
    b.writeScript("bin/sbatch", withPath(kSbatchStandIn, "STATUSES", statuses));
    ASSERT_EQ(b.run(page[0]).status, 0);
    EXPECT_EQ(kit::readLines(b.dir.file("files.txt")).size(), goodNames().size() + kRefused.size());

    auto submit = b.run(page[1], b.dir.file("bin"));
    EXPECT_EQ(submit.status, 0) << submit.out << submit.err;
    // Ten files, a hundred a task: one task, which failed for the refused files and logged why.
    EXPECT_EQ(kit::readLines(statuses), std::vector<std::string>{"0 1"});
    b.expectGoodGridsOnly();
    BatchDir::expectRefusalsIn(kit::readFile(b.dir.file("slurm-1_0.out")));

    const auto before = b.gridTimes();
    submit = b.run(page[1], b.dir.file("bin"));
    EXPECT_EQ(submit.status, 0);
    EXPECT_EQ(kit::readLines(statuses), (std::vector<std::string>{"0 1", "0 1"}));
    b.expectGridsUntouchedSince(before);
}

TEST(Slurm, ATaskTriedByHandConvertsItsChunk)
{
    ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
    const auto page = blocks(kBatchPage, "Slurm job array", 3);
    BatchDir b;
    ASSERT_EQ(b.run(page[0]).status, 0);
    auto task = b.run(page[2]);
    EXPECT_EQ(task.status, 1) << "a task with refused files fails\n" << task.err;
    b.expectGoodGridsOnly();
    BatchDir::expectRefusalsIn(task.err);
}

TEST(Slurm, ArrayTasksTogetherConvertTheWholeListOnce)
{
    ASSERT_TRUE(haveGdal()) << "gdal-bin is not installed";
    BatchDir b;
    ASSERT_EQ(b.run(blocks(kBatchPage, "Slurm job array", 3)[0]).status, 0);
    // Ten files in chunks of three: four tasks; the refused files are 9th and 10th in the list
    // ("nad27", "not-a-tiff" sort after g0..g7), in tasks 2 and 3.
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
    b.expectGridsUntouchedSince(before);
}

// A folder without GeoTIFFs, or with two that would give one grid, fails every recipe with its
// reason before anything is converted: make would otherwise say "Nothing to be done" with
// status 0, and the others convert nothing (or one grid twice) as silently.
TEST(Recipes, FailWithoutInputsOrWithTwoInputsOfOneGrid)
{
    ASSERT_TRUE(exists("make")) << "make is not installed";
    ASSERT_TRUE(exists("parallel")) << "GNU parallel is not installed (Debian package parallel)";
    const std::vector<std::string> recipes = {
        blocks(kBatchPage, "make", 2)[0],      blocks(kBatchPage, "GNU parallel", 2)[0],
        "sh " + recipe("parallel.sh"),         blocks(kBatchPage, "xargs", 1)[0],
        "sh " + recipe("xargs.sh"),            blocks(kBatchPage, "Slurm job array", 3)[0],
    };
    const struct {
        const char* what;
        std::vector<std::string> files;
        const char* reason;
        std::vector<std::string> named;   // in the reason
    } folders[] = {
        {"no input", {"sub/x.tif", "x.tif.txt", "x.Tif"}, "no GeoTIFF in in/", {}},
        {"one grid twice", {"a.tif", "x.tif", "x.TIFF"}, "would give one grid:", {"in/x.tif", "in/x.TIFF"}},
    };
    for (const auto& folder : folders)
        for (const auto& command : recipes) {
            SCOPED_TRACE(std::string(folder.what) + ": " + command);
            Scratch s;
            ::mkdir(s.dir.file("in").c_str(), 0755);
            ::mkdir(s.dir.file("in/sub").c_str(), 0755);
            for (const auto& name : folder.files)
                kit::writeGeoTiff(s.dir.file("in/" + name), layoutDesc("u8 rgb strips"));
            const auto run = s.run(command);
            EXPECT_NE(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(contains(run.err, folder.reason)) << run.err;
            for (const auto& name : folder.named)
                EXPECT_TRUE(contains(run.err, name)) << run.err;
            EXPECT_EQ(kit::listDir(s.dir.file("out")), std::vector<std::string>{});
            EXPECT_EQ(kit::listDir(s.dir.file("work")), std::vector<std::string>{});
        }
}
