// SDgetdatainfo is declared only for programs that ask for it.
#define DATAINFO_MASTER
#include "grid_file.h"

#include "hdf_ids.h"
#include "utils_common.h"
#include "utils_hdf.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Empty items are kept: "a,,b" gives {"a", "", "b"}, "a," gives {"a", ""}, and "" gives an empty
// vector; at the last item find returns npos and substr takes the rest.
std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        const size_t comma = list.find(',', start);
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

// A text attribute of the grid; false when it has none of text.
bool textAttribute(int32 grid, const char* name, std::string& text)
{
    int32 type = 0, count = 0;
    // A failed query, or a type that is not one of the two character types, counts as no text
    // attribute.
    if (GDattrinfo(grid, const_cast<char*>(name), &type, &count) != 0 || (type != DFNT_CHAR8 && type != DFNT_UCHAR8))
        return false;
    text.assign(static_cast<size_t>(count), '\0');
    // A count of 0 yields "" without a read; otherwise text holds count bytes, which the attribute
    // read fills in.
    return count == 0 || GDreadattr(grid, const_cast<char*>(name), &text[0]) == 0;
}

// The names in one of the grid's lists (grids of a file, fields of a grid).
std::vector<std::string> gridNames(const std::string& path, std::string& why)
{
    S2C name(path);
    int32 size = 0;
    // The first call, with a null buffer, asks only for the list's length.
    const int32 count = GDinqgrid(name.c_str(), nullptr, &size);
    if (count < 0) {
        why = "HDF-EOS2 cannot list its grids";
        return {};
    }
    // One more byte than the reported size leaves room for a terminator; c_str() in split stops at
    // the first NUL, so zero bytes left over do not become part of a name.
    std::string list(static_cast<size_t>(size) + 1, '\0');
    GDinqgrid(name.c_str(), &list[0], &size);
    return split(list.c_str());
}

std::vector<std::string> fieldNames(int32 grid)
{
    int32 size = 0;
    // Zero entries or a failed query both give an empty list, which chooseField reports as "holds
    // no data field".
    if (GDnentries(grid, HDFE_NENTDFLD, &size) <= 0)
        return {};
    std::string list(static_cast<size_t>(size) + 1, '\0');
    std::vector<int32> ranks(64), types(64);
    if (GDinqfields(grid, &list[0], ranks.data(), types.data()) <= 0)
        return {};
    return split(list.c_str());
}

// The field of the grid: the one named after it, or its only one.
std::string chooseField(const std::string& grid, const std::vector<std::string>& fields, std::string& why)
{
    // A field named like its grid wins even among others: grid "NDVI" with fields {"QA", "NDVI"}
    // gives "NDVI", with {"QA"} gives "QA", and with {"QA", "B1"} gives "" and a reason.
    for (const auto& f : fields)
        if (f == grid)
            return f;
    if (fields.size() == 1)
        return fields[0];
    why = fields.empty() ? "grid " + grid + " holds no data field"
                         : "grid " + grid + " holds " + std::to_string(fields.size()) +
                               " data fields, none named after it; gridinfo describes a grid by its one field";
    // An empty name signals failure; readStoredGrid returns why when it gets one.
    return "";
}

// Rows and columns in the order GDAL and this project store them, with at most one more
// dimension, the bands.
std::string readField(int32 grid, StoredGrid& g)
{
    int32 rank = 0, dims[8] = {}, type = 0;
    char dimList[512] = "";
    if (GDfieldinfo(grid, const_cast<char*>(g.field.c_str()), &rank, dims, &type, dimList) != 0)
        return "HDF-EOS2 cannot describe field " + g.field;
    g.dataType = type;
    g.dimList = dimList;
    // The names must match the rank one for one, so dimList and dims describe the same dimensions.
    const std::vector<std::string> names = split(dimList);
    if (rank < 2 || rank > 3 || names.size() != static_cast<size_t>(rank))
        return "field " + g.field + " has " + std::to_string(rank) + " dimensions (" + g.dimList +
               "); gridinfo describes fields of rows and columns, with or without bands";
    // x and y are the positions of XDim and YDim: "YDim,XDim,Band" gives y 0 and x 1,
    // "Band,YDim,XDim" gives y 1 and x 2, and both pass; "XDim,YDim" fails.
    int x = -1, y = -1;
    for (int i = 0; i < rank; ++i) {
        if (names[static_cast<size_t>(i)] == "XDim")
            x = i;
        else if (names[static_cast<size_t>(i)] == "YDim")
            y = i;
    }
    if (x < 0 || y < 0 || y > x)
        return "field " + g.field + " has the dimensions " + g.dimList + ", not rows (YDim) before columns (XDim)";
    if (dims[x] != g.width || dims[y] != g.height)
        return "field " + g.field + " is " + std::to_string(dims[x]) + " x " + std::to_string(dims[y]) +
               ", its grid " + std::to_string(g.width) + " x " + std::to_string(g.height);
    // With three dimensions the positions add up to 0 + 1 + 2 = 3, so the band dimension sits at 3
    // - x - y; for "YDim,XDim,Band" that is 2.
    g.bands = rank == 3 ? dims[3 - x - y] : 1;
    static const int32 kFieldTypes[] = {DFNT_UCHAR8, DFNT_CHAR8, DFNT_INT8,  DFNT_UINT8,   DFNT_INT16,
                                        DFNT_UINT16, DFNT_INT32, DFNT_UINT32, DFNT_FLOAT32, DFNT_FLOAT64};
    if (std::find(std::begin(kFieldTypes), std::end(kFieldTypes), type) == std::end(kFieldTypes))
        return "field " + g.field + " has the HDF number type " + std::to_string(type) + ", which no grid field holds";
    // 16 bytes hold a value of any listed type, the widest being 8 bytes; HDFEOSUtils::datacast
    // turns the raw bytes into a double by the field's type.
    unsigned char fill[16] = {};
    // Without a fill value, hasFill stays false and fill stays 0.
    g.hasFill = GDgetfillvalue(grid, const_cast<char*>(g.field.c_str()), fill) == 0;
    if (g.hasFill)
        g.fill = HDFEOSUtils::datacast(type, fill);
    return "";
}

// The field's one run of samples in the file, or -1; asked of HDF4 itself once HDF-EOS2 has
// let go of the file.
long long fieldRun(const StoredGrid& g)
{
    static const struct { int32 type; int bytes; } kSizes[] = {
        {DFNT_UCHAR8, 1}, {DFNT_CHAR8, 1},  {DFNT_INT8, 1},   {DFNT_UINT8, 1},   {DFNT_INT16, 2},
        {DFNT_UINT16, 2}, {DFNT_INT32, 4},  {DFNT_UINT32, 4}, {DFNT_FLOAT32, 4}, {DFNT_FLOAT64, 8}};
    // The expected size of the whole field, computed in long long: 100 x 50 x 3 INT16 samples give
    // 30000 bytes; a type missing from the table leaves 0.
    long long bytes = 0;
    for (const auto& s : kSizes)
        if (s.type == g.dataType)
            bytes = static_cast<long long>(g.width) * g.height * g.bands * s.bytes;
    SdFileId sd(SDstart(S2C(g.path).c_str(), DFACC_READ));
    // index is -1 when HDF4 cannot open the file or has no data set of that name; field is then
    // built from -1.
    const int32 index = sd.valid() ? SDnametoindex(sd.get(), g.field.c_str()) : -1;
    SdDataSetId field(index == -1 ? -1 : SDselect(sd.get(), index));
    int32 offset = 0, length = 0;
    // Tiles, or a field compressed whole, lie in the file in pieces.
    if (g.tiled)
        return -1;
    // A single piece, asked for from piece 0, counts as one run only when it starts past offset 0
    // and its length equals the uncompressed size computed above.
    if (!field.valid() || SDgetdatainfo(field.get(), nullptr, 0, 1, &offset, &length) != 1 || offset <= 0 ||
        length != bytes)
        return -1;
    return offset;
}

} // namespace

// Steps run in this order: reset, name length, system open, file type, grid list, choice of grid,
// HDF-EOS2 open and attach, grid, projection and field facts, storage, attributes, release, then
// the raw offset; the first failure returns its reason and leaves out partly filled.
std::string readStoredGrid(const std::string& path, const std::string& gridName, StoredGrid& g)
{
    // Resetting first keeps values from an earlier call out of a failed one.
    g = StoredGrid{};
    g.path = path;
    if (path.size() > static_cast<size_t>(MAX_LINE_LEN - 1))
        return "name is longer than 65535 characters";
    // The system's reason where the file cannot be read at all.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    // HDF-EOS2 crashes on HDF4 files without its structural metadata: asked of HDF4 first.
    const std::string kind = HDFEOSUtils::GetFileType(path);
    if (kind == "HDF")
        return "an HDF4 file without HDF-EOS2 structural metadata";
    if (kind != "HDF-EOS")
        return "not an HDF-EOS2 file";

    std::string why;
    const std::vector<std::string> grids = gridNames(path, why);
    if (!why.empty())
        return why;
    // Without a name the file must hold exactly one grid; with a name its grid count does not
    // matter.
    if (gridName.empty() && grids.size() != 1)
        return grids.empty() ? "the file holds no grid"
                             : "the file holds " + std::to_string(grids.size()) + " grids; name one";
    g.grid = gridName.empty() ? grids[0] : gridName;
    bool found = false;
    for (const auto& name : grids)
        found = found || name == g.grid;
    if (!found)
        return "the file holds no grid " + g.grid;

    GridFileId file(GDopen(S2C(path).c_str(), DFACC_READ));
    if (!file.valid())
        return "HDF-EOS2 cannot open the file";
    GridId grid(GDattach(file.get(), S2C(g.grid).c_str()));
    if (!grid.valid())
        return "HDF-EOS2 cannot attach grid " + g.grid;
    int32 xdim = 0, ydim = 0, proj = 0, zone = 0, sphere = 0, origin = 0, pixreg = 0;
    double params[16] = {};
    if (GDgridinfo(grid.get(), &xdim, &ydim, g.upLeft, g.lowRight) != 0 ||
        GDprojinfo(grid.get(), &proj, &zone, &sphere, params) != 0)
        return "HDF-EOS2 cannot read the size, corners or projection of grid " + g.grid;
    // Missing origin or pixel-registration info falls back to upper left and centre rather than
    // failing.
    if (GDorigininfo(grid.get(), &origin) != 0)
        origin = HDFE_GD_UL;
    if (GDpixreginfo(grid.get(), &pixreg) != 0)
        pixreg = HDFE_CENTER;
    g.width = xdim, g.height = ydim;
    g.projCode = proj, g.zoneCode = zone, g.sphereCode = sphere;
    // Only the first 13 of the 16 parameters are kept, the size of StoredGrid::params.
    std::copy(params, params + 13, g.params);
    g.originCode = origin, g.pixRegCode = pixreg;

    g.field = chooseField(g.grid, fieldNames(grid.get()), why);
    if (g.field.empty())
        return why;
    if (std::string problem = readField(grid.get(), g); !problem.empty())
        return problem;
    int32 tileCode = HDFE_NOTILE, tileRank = 0, tileDims[8] = {}, compCode = HDFE_COMP_NONE;
    intn compParams[5] = {};
    S2C fieldName(g.field);
    if (GDtileinfo(grid.get(), fieldName.c_str(), &tileCode, &tileRank, tileDims) != 0)
        tileCode = HDFE_NOTILE;
    if (GDcompinfo(grid.get(), fieldName.c_str(), &compCode, compParams) != 0)
        compCode = HDFE_COMP_NONE;
    // Compression without tiles also counts as tiled, so fieldRun returns -1 for it and storage
    // reads "one compressed run".
    g.tiled = tileCode == HDFE_TILE || compCode != HDFE_COMP_NONE;
    // Tile sizes 100 and 200 on "YDim,XDim" give "tiles of 100 x 200 (YDim,XDim)", plus ", DEFLATE
    // level 6" when deflated at level 6; with neither tiles nor compression, storage keeps "one
    // run".
    if (tileCode == HDFE_TILE) {
        g.storage = "tiles of";
        for (int i = 0; i < tileRank; ++i)
            g.storage += (i ? " x " : " ") + std::to_string(tileDims[i]);
        g.storage += " (" + g.dimList + ")";
    } else if (g.tiled) {
        g.storage = "one compressed run";
    }
    if (compCode == HDFE_COMP_DEFLATE)
        g.storage += ", DEFLATE level " + std::to_string(compParams[0]);
    else if (compCode != HDFE_COMP_NONE)
        g.storage += ", compression code " + std::to_string(compCode);
    g.hasCorners = textAttribute(grid.get(), "corners", g.corners);
    g.hasCrs = textAttribute(grid.get(), "crs", g.crs);
    // The grid is released before the file, the reverse of their opening, and both before fieldRun
    // opens the file through HDF4.
    grid.release();
    file.release();
    g.fieldOffset = fieldRun(g);
    return "";
}
