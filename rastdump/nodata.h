#pragma once

#include <string>

/// Nodata values as GDAL reads them: the number it makes of the text, and the pixels its mask
/// then marks, which the grid's fill value must mark alike.
namespace nodata {

/// Where the text comes from: GDAL's nodata tag (read with either '.' or ',' as the decimal
/// separator, whichever comes first) or a NoDataValue of the .aux.xml beside the file.
enum class Source { Tag, AuxXml };

/// The number GDAL reads from `text` for samples of HDF number type `dataType`: C's strtod
/// after leading blanks, with the spellings of old Windows builds ("-1.#INF", "1.#QNAN",
/// "-1.#IND") as infinities and NaN; 64-bit integers as strtoll/strtoull read them. What it
/// cannot read counts as 0 and stops the number, as in GDAL. `whole` tells whether all of the
/// text but blanks was read. A 64-bit integer no double holds exactly gives NaN.
double parse(const std::string& text, Source source, int dataType, bool* whole = nullptr);

/// The fill value that marks the pixels GDAL's nodata mask marks for nodata `v`, or none.
struct Fill {
    bool present = false;
    double value = 0;
    /// Why there is none, or why the value differs from `v`; "" when it is `v` itself.
    std::string why;
};
Fill fillFor(double v, Source source, int dataType);

} // namespace nodata
