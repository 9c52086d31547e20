/*
 * Turns a stored grid and its reading into the texts gridinfo writes: the description, a GDAL VRT
 * for one grid, a VRT that assembles a set's parts, and a MapServer OUTPUTFORMAT and LAYER. kTypes
 * maps each HDF number type to its sample size, GDAL type, MapServer image mode and any precision
 * lost, and each writer looks the type up through sampleTypeOf. A grid VRT reads the file's bytes
 * directly when the field has a known offset. Otherwise it reads through GDAL's HDF-EOS subdataset
 * name.
 */
#include "serving.h"

#include "grid_codes.h"
#include "metadata.h"

#include <cmath>
#include <iterator>

namespace {

// MapServer 8 has three image modes for data: BYTE, INT16 and FLOAT32. Every sample type goes
// to the narrowest that holds it, FLOAT32 where none does.
const SampleType kTypes[] = {
    {numtype::UINT8, "8-bit unsigned", 1, "Byte", "BYTE", nullptr},
    {numtype::UCHAR8, "8-bit unsigned", 1, "Byte", "BYTE", nullptr},
    // GDAL 3.6 reads signed bytes as unsigned ones; the VRT turns them back.
    {numtype::INT8, "8-bit signed", 1, "Int16", "INT16", nullptr},
    {numtype::CHAR8, "8-bit signed", 1, "Int16", "INT16", nullptr},
    {numtype::INT16, "16-bit signed", 2, "Int16", "INT16", nullptr},
    {numtype::UINT16, "16-bit unsigned", 2, "UInt16", "FLOAT32", nullptr},
    {numtype::INT32, "32-bit signed", 4, "Int32", "FLOAT32", "integers beyond 16777216 in magnitude"},
    {numtype::UINT32, "32-bit unsigned", 4, "UInt32", "FLOAT32", "integers beyond 16777216"},
    {numtype::FLOAT32, "32-bit floating-point", 4, "Float32", "FLOAT32", nullptr},
    {numtype::FLOAT64, "64-bit floating-point", 8, "Float64", "FLOAT32", "digits beyond the seventh or so"},
};

// Signed bytes are never read raw; they go through a ComplexSource lookup table instead.
bool isSignedByte(int hdf)
{
    return hdf == numtype::INT8 || hdf == numtype::CHAR8;
}

std::string number(double v)
{
    return plainNumber(v);
}

std::string xmlEscaped(const std::string& s)
{
    // Escapes only what element content needs, which is where every escaped value is placed.
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string list(const double* v, int n, const char* separator)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += (i ? separator : "") + number(v[i]);
    return text;
}

std::string formatName(const SampleType& t)
{
    // For example, FLOAT32 gives "GEOTIFF_FLOAT32".
    return std::string("GEOTIFF_") + t.imageMode;
}

std::string quotedLine(const std::string& indent, const std::string& key, const std::string& value)
{
    return indent + "\"" + key + "\" \"" + value + "\"\n";
}

} // namespace

// Returns null for a type missing from kTypes; descriptionText shows such a type as "unknown".
const SampleType* sampleTypeOf(int hdf)
{
    for (const SampleType& t : kTypes)
        if (t.hdf == hdf)
            return &t;
    return nullptr;
}

std::string descriptionText(const StoredGrid& g, const GridReading& r, const std::string& wkt)
{
    const SampleType* t = sampleTypeOf(g.dataType);
    std::string text;
    auto line = [&text](const std::string& name, const std::string& value) { text += name + ": " + value + "\n"; };
    line("File", g.path);
    line("Grid", g.grid);
    line("Field", g.field + " (" + g.dimList + ")");
    line("Size", std::to_string(g.width) + " x " + std::to_string(g.height) + ", " + std::to_string(g.bands) +
                     (g.bands == 1 ? " band" : " bands"));
    line("Type", std::string(t ? t->name : "unknown") + " (HDF number type " + std::to_string(g.dataType) +
                     (t ? std::string(", GDAL ") + t->gdal + ", MapServer IMAGEMODE " + t->imageMode : "") + ")");
    line("Fill value", g.hasFill ? number(g.fill) : "none");
    line("Storage", g.storage + (g.tiled ? "; its VRT reads it through GDAL's HDF4 reader" : ""));
    line("Corners", r.corners + " (" + r.cornersSource + ")");
    line("Box", "left " + number(r.box[0]) + ", up " + number(r.box[1]) + ", right " + number(r.box[2]) +
                    ", bottom " + number(r.box[3]));
    line("Projection", r.projection);
    line("Spheroid", r.earth);
    if (!r.parameters.empty())
        line("Parameters", r.parameters);
    line("EPSG", r.epsg ? std::to_string(r.epsg) + " (" + r.epsgSource + ")" : r.epsgSource);
    line("PROJ", r.proj);
    line("Geotransform", list(r.geotransform, 6, ", "));
    line("Extent", list(r.extent, 4, " "));
    if (!wkt.empty())
        line("WKT", "\n" + wkt);
    return text;
}

std::string subdatasetName(const std::string& gridPath, const StoredGrid& g)
{
    // GDAL's HDF4 subdataset syntax, with the grid's path in quotes and then the grid and field
    // names.
    return "HDF4_EOS:EOS_GRID:\"" + gridPath + "\":" + g.grid + ":" + g.field;
}

std::string vrtText(const StoredGrid& g, const GridReading& r, const std::string& gridPath, const std::string& vrtDir)
{
    const SampleType* t = sampleTypeOf(g.dataType);
    const std::string srs = r.epsg ? "EPSG:" + std::to_string(r.epsg) : r.proj;
    std::string text = "<VRTDataset rasterXSize=\"" + std::to_string(g.width) + "\" rasterYSize=\"" +
                       std::to_string(g.height) + "\">\n";
    text += "  <SRS>" + xmlEscaped(srs) + "</SRS>\n";
    text += "  <GeoTransform>" + list(r.geotransform, 6, ", ") + "</GeoTransform>\n";
    text += "  <Metadata>\n    <MDI key=\"corners\">" + r.corners + "</MDI>\n  </Metadata>\n";
    const bool signedBytes = isSignedByte(g.dataType);
    // Raw reading needs the field's byte offset in the file, which is negative when there is none.
    const bool raw = g.fieldOffset >= 0 && !signedBytes;
    const size_t slash = gridPath.rfind('/');
    // The grid is named relative to the VRT only when it is read raw and sits in the VRT's own
    // directory.
    const bool beside = gridPath.substr(0, slash) == vrtDir;
    const std::string file = raw && beside ? gridPath.substr(slash + 1) : gridPath;
    const std::string filename = "<SourceFilename relativeToVRT=\"" + std::string(raw && beside ? "1" : "0") +
                                 "\">" + xmlEscaped(raw ? file : subdatasetName(gridPath, g)) + "</SourceFilename>\n";
    // The field's samples in the order of its dimensions, the last varying fastest: the band
    // dimension first (band-sequential), between rows and columns (by line) or last (by pixel).
    const long long sample = t->bytes, w = g.width, h = g.height, bands = g.bands;
    // bandAt is 0 when the band dimension comes first, 1 between rows and columns, and 2 when it
    // is last; a single band is always 0. With width 100, 3 bands and 2-byte samples: by pixel,
    // the pixel offset is 6, the line offset 600 and the band step 2; by line, 2, 600 and 200;
    // band-sequential, 2, 200 and 200 times the height.
    const size_t bandAt = g.bands > 1 ? g.dimList.find("YDim,XDim") == 0 ? 2 : g.dimList.find("YDim,") == 0 ? 1 : 0 : 0;
    const long long pixel = bandAt == 2 ? bands * sample : sample;
    const long long line = bandAt == 0 ? w * sample : w * bands * sample;
    const long long bandStep = bandAt == 0 ? w * h * sample : bandAt == 1 ? w * sample : sample;
    const std::string size = "xSize=\"" + std::to_string(g.width) + "\" ySize=\"" + std::to_string(g.height) + "\"";
    for (long long b = 0; b < bands; ++b) {
        text += "  <VRTRasterBand dataType=\"" + std::string(t->gdal) + "\" band=\"" + std::to_string(b + 1) + "\"" +
                (raw ? " subClass=\"VRTRawRasterBand\"" : "") + ">\n";
        if (g.hasFill)
            text += "    <NoDataValue>" + number(g.fill) + "</NoDataValue>\n";
        if (raw) {
            text += "    " + filename;
            text += "    <ImageOffset>" + std::to_string(g.fieldOffset + b * bandStep) + "</ImageOffset>\n";
            text += "    <PixelOffset>" + std::to_string(pixel) + "</PixelOffset>\n";
            text += "    <LineOffset>" + std::to_string(line) + "</LineOffset>\n";
            // Samples are read big-endian, the byte order HDF4 stores numbers in.
            text += "    <ByteOrder>MSB</ByteOrder>\n";
        } else {
            // A lookup table is allowed only in a ComplexSource, so signed bytes need one.
            const char* kind = signedBytes ? "ComplexSource" : "SimpleSource";
            text += "    <" + std::string(kind) + ">\n";
            text += "      " + filename;
            text += "      <SourceBand>" + std::to_string(b + 1) + "</SourceBand>\n";
            text += "      <SrcRect xOff=\"0\" yOff=\"0\" " + size + "/>\n";
            text += "      <DstRect xOff=\"0\" yOff=\"0\" " + size + "/>\n";
            if (signedBytes)   // 128 to 255 are -128 to -1
                text += "      <LUT>0:0,127:127,128:-128,255:-1</LUT>\n";
            text += "    </" + std::string(kind) + ">\n";
        }
        text += "  </VRTRasterBand>\n";
    }
    return text + "</VRTDataset>\n";
}

Coverage nativeCoverage(const StoredGrid& g, const GridReading& r)
{
    Coverage c;
    c.epsg = r.epsg;
    std::copy(std::begin(r.extent), std::end(r.extent), c.extent);
    c.width = g.width;
    c.height = g.height;
    return c;
}

// Square longitude-latitude cells, about as many as the grid has pixels. For a 10 by 5 degree box
// and a 200 x 100 grid, the step is sqrt(50 / 20000) = 0.05, giving 200 x 100.
Coverage lonLatCoverage(const StoredGrid& g, const double lonLat[4])
{
    Coverage c;
    c.epsg = 4326;
    const double dx = lonLat[2] - lonLat[0], dy = lonLat[3] - lonLat[1];
    const double step = std::sqrt(dx * dy / (double(g.width) * g.height));
    // The small subtraction keeps a quotient that is exact but rounded slightly up from gaining an
    // extra cell.
    c.width = static_cast<int>(std::ceil(dx / step - 1e-9));
    c.height = static_cast<int>(std::ceil(dy / step - 1e-9));
    c.extent[0] = lonLat[0];
    c.extent[3] = lonLat[3];
    // The extent keeps its west and north edges, and east and south move out to whole cells.
    c.extent[2] = lonLat[0] + c.width * step;
    c.extent[1] = lonLat[3] - c.height * step;
    return c;
}

std::string layerText(const StoredGrid& g, const GridReading& r, const std::string& vrtPath, const Coverage& c)
{
    const SampleType* t = sampleTypeOf(g.dataType);
    const std::string format = formatName(*t);
    const std::string extent = list(c.extent, 4, " ");
    std::string text = "# " + g.grid + " (" + g.path + "). Its map needs this OUTPUTFORMAT once; ask for it by name,\n"
                       "# FORMAT=" + format + ": FORMAT=image/tiff takes the map's first TIFF format.\n";
    if (t->loss)
        text += "# MapServer's widest image mode, FLOAT32, loses " + std::string(t->loss) + " of " + t->name +
                " samples.\n";
    text += "OUTPUTFORMAT\n  NAME \"" + format + "\"\n  DRIVER \"GDAL/GTiff\"\n  MIMETYPE \"image/tiff\"\n"
            "  IMAGEMODE " + t->imageMode + "\n  EXTENSION \"tif\"\nEND\n";
    if (!r.epsg)
        text += "# No EPSG code names this grid's coordinate system, and MapServer's WCS names a coverage's\n"
                "# only by one: it serves the grid as a coverage in EPSG:4326, warped on each request.\n";
    text += "LAYER\n  NAME \"" + g.grid + "\"\n  TYPE RASTER\n  STATUS ON\n  DATA \"" + vrtPath + "\"\n";
    text += "  PROJECTION\n";
    if (r.epsg) {
        text += "    \"init=epsg:" + std::to_string(r.epsg) + "\"\n";
    } else {
        // One argument a line, without the '+', as MapServer's own mapfiles write them.
        size_t at = 0;
        while (at < r.proj.size()) {
            // The parameters are split at spaces, runs of spaces are skipped, and one leading '+'
            // is dropped, so "+proj=sinu +lon_0=0" gives "proj=sinu" and "lon_0=0".
            const size_t end = std::min(r.proj.find(' ', at), r.proj.size());
            std::string arg = r.proj.substr(at, end - at);
            if (!arg.empty())
                text += "    \"" + arg.substr(arg[0] == '+') + "\"\n";
            at = end + 1;
        }
    }
    text += "  END\n";
    // EXTENT is the native extent in the grid's own system, while wcs_extent is the coverage's,
    // which is in longitude and latitude when there is no EPSG code.
    text += "  EXTENT " + list(r.extent, 4, " ") + "\n";
    if (g.hasFill)
        text += "  PROCESSING \"NODATA=" + number(g.fill) + "\"\n";
    text += "  METADATA\n";
    const std::string in = "    ";
    text += quotedLine(in, "ows_title", g.grid);
    text += quotedLine(in, "wcs_label", g.grid);
    text += quotedLine(in, "wcs_srs", "EPSG:" + std::to_string(c.epsg));
    text += quotedLine(in, "wcs_extent", extent);
    text += quotedLine(in, "wcs_size", std::to_string(c.width) + " " + std::to_string(c.height));
    text += quotedLine(in, "wcs_bandcount", std::to_string(g.bands));
    text += quotedLine(in, "wcs_imagemode", t->imageMode);
    text += quotedLine(in, "wcs_formats", format);
    text += quotedLine(in, "wcs_native_format", format);
    if (g.hasFill) {
        text += quotedLine(in, "wcs_nilvalues", number(g.fill));
        text += quotedLine(in, "wcs_rangeset_nullvalue", number(g.fill));
        // WCS 2.0 takes the fill of its coverages and their nodata tag only from here: without
        // it, missing samples and the area outside the grid are served as 0.
        text += quotedLine(in, "wcs_outputformat_" + format + "_creationoption_NULLVALUE", number(g.fill));
    }
    text += "  END\nEND\n";
    return text;
}

// Every band of the mosaic reads each part's own VRT by absolute path and places it at that part's
// first row and column, without resampling.
std::string mosaicVrtText(const StoredGrid& g, const GridReading& r, int width, int height,
                          const std::vector<SetPart>& parts)
{
    const SampleType* t = sampleTypeOf(g.dataType);
    const std::string srs = r.epsg ? "EPSG:" + std::to_string(r.epsg) : r.proj;
    std::string text = "<VRTDataset rasterXSize=\"" + std::to_string(width) + "\" rasterYSize=\"" +
                       std::to_string(height) + "\">\n";
    text += "  <SRS>" + xmlEscaped(srs) + "</SRS>\n";
    text += "  <GeoTransform>" + list(r.geotransform, 6, ", ") + "</GeoTransform>\n";
    text += "  <Metadata>\n    <MDI key=\"corners\">" + r.corners + "</MDI>\n  </Metadata>\n";
    for (int b = 0; b < g.bands; ++b) {
        text += "  <VRTRasterBand dataType=\"" + std::string(t->gdal) + "\" band=\"" + std::to_string(b + 1) + "\">\n";
        if (g.hasFill)
            text += "    <NoDataValue>" + number(g.fill) + "</NoDataValue>\n";
        for (const SetPart& p : parts) {
            const std::string size = "xSize=\"" + std::to_string(p.cols) + "\" ySize=\"" + std::to_string(p.rows) + "\"";
            text += "    <SimpleSource>\n";
            text += "      <SourceFilename relativeToVRT=\"0\">" + xmlEscaped(p.vrtPath) + "</SourceFilename>\n";
            text += "      <SourceBand>" + std::to_string(b + 1) + "</SourceBand>\n";
            text += "      <SrcRect xOff=\"0\" yOff=\"0\" " + size + "/>\n";
            text += "      <DstRect xOff=\"" + std::to_string(p.firstCol) + "\" yOff=\"" + std::to_string(p.firstRow) +
                    "\" " + size + "/>\n";
            text += "    </SimpleSource>\n";
        }
        text += "  </VRTRasterBand>\n";
    }
    return text + "</VRTDataset>\n";
}
