#include "gdal_crs.h"

#include "crs_tables.h"
#include "crs_text.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

const char kPeString[] = "ESRI PE String = ";

// An ASCII key as GDAL reads it: whole, '|' and line breaks included.
std::string rawKey(GTIF* gtif, geokey_t key)
{
    int size = 0;
    tagtype_t type;
    const int count = GTIFKeyInfo(gtif, key, &size, &type);
    if (count <= 0 || type != TYPE_ASCII)
        return "";
    std::vector<char> text(static_cast<size_t>(count) + 1, '\0');
    GTIFKeyGetASCII(gtif, key, text.data(), static_cast<int>(text.size()));
    return text.data();
}

// A citation as one line, for reasons: of an ESRI PE string, the system's name.
std::string oneLine(std::string s)
{
    const size_t pe = s.find(kPeString);
    const size_t open = pe == std::string::npos ? pe : s.find('"', pe);
    const size_t close = open == std::string::npos ? open : s.find('"', open + 1);
    if (close != std::string::npos)
        s = s.substr(open + 1, close - open - 1);
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && (s.back() == '|' || s.back() == ' '))
        s.pop_back();
    return s;
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The text after `label` up to the next '|' or line break, or "".
std::string field(const std::string& s, const std::string& label)
{
    const size_t at = s.find(label);
    if (at == std::string::npos)
        return "";
    const size_t b = at + label.size();
    const size_t e = s.find_first_of("|\n", b);
    std::string v = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v;
}

// The name GDAL gives a projected system without a code: the "PCS Name" of its citation, else
// the citation itself, from the PCS citation or, failing that, the general one.
std::string gdalProjectedName(const std::string& pcsCitation, const std::string& gtCitation)
{
    for (const std::string* c : {&pcsCitation, &gtCitation}) {
        if (c->empty() || startsWith(*c, "LUnits = "))
            continue;
        const std::string named = field(*c, "PCS Name = ");
        return named.empty() ? *c : named;
    }
    return "";
}

// The linear unit a citation names, which GDAL takes in place of the unit key: an Imagine
// citation's "Units = ", another's "LUnits = " field.
std::string citedUnit(const std::string& c)
{
    if (startsWith(c, "IMAGINE GeoTIFF Support"))
        return field(c, "Units = ");
    return field(c, "LUnits = ");
}

// GDAL's table of unit names begins with "meters": a name it starts with is the metre.
bool isMetre(const std::string& unit)
{
    return !unit.empty() && unit.size() <= 6 && ::strncasecmp("meters", unit.c_str(), unit.size()) == 0;
}

// Keys of the web Mercator GDAL puts in place of keys cited by its names: Mercator with its
// origin and false origin at zero, on a sphere or ellipsoid of WGS 84's semi-major axis.
bool webMercatorKeys(const GTIFDefn& d)
{
    if (d.CTProjection != CT_Mercator || std::fabs(d.SemiMajor - 6378137) > 1e-3)
        return false;
    for (int i = 0; i < d.nParms && i < MAX_GTIF_PROJPARMS; ++i) {
        const bool scale = d.ProjParmId[i] == ProjScaleAtNatOriginGeoKey;
        if (d.ProjParmId[i] != 0 && d.ProjParm[i] != (scale ? 1.0 : 0.0))
            return false;
    }
    return true;
}

// A linear unit a citation names, which GDAL takes in place of the unit key: refused unless it
// is the metre.
Outcome citedUnitOf(const std::string& citation)
{
    const std::string unit = citedUnit(citation);
    if (unit.empty() || isMetre(unit))
        return {};
    return refuse(RD_BAD_UNIT, "its citation gives the linear unit as \"" + unit + "\", which GDAL takes in place "
                               "of the unit key; readers take one or the other");
}

// A projected system whose citations GDAL reads more into than its keys say: refused where
// that differs from the keys, and the web Mercator GDAL reads, where the keys agree with it,
// taken as such.
Outcome citedProjection(GTIF* gtif, GTIFDefn& d)
{
    const std::string pcs = rawKey(gtif, PCSCitationGeoKey), gt = rawKey(gtif, GTCitationGeoKey);
    if (d.PCS == KvUserDefined) {
        const std::string name = gdalProjectedName(pcs, gt);
        // GDAL puts ESRI:102113 and EPSG:900913, both Pseudo-Mercator, in place of systems of
        // these names, whatever their keys say.
        if (::strcasecmp(name.c_str(), "WGS_1984_Web_Mercator") == 0 ||
            ::strcasecmp(name.c_str(), "Google Maps Global Mercator") == 0) {
            if (!webMercatorKeys(d))
                return refuse(RD_BAD_PROJECTION, "its citation names \"" + name + "\", which GDAL reads as web "
                                                 "Mercator (EPSG 3857) in place of its projection keys, and the keys "
                                                 "describe another projection; readers take one or the other");
            d.Projection = 1024;   // Popular Visualisation Pseudo Mercator
        }
        if (pcs.find("State Plane Zone ") != std::string::npos ||
            (gt.find("Projection Name = ") != std::string::npos && gt.find("_StatePlane_") != std::string::npos))
            return refuse(RD_BAD_PROJECTION, "its citation (\"" + oneLine(pcs.empty() ? gt : pcs) + "\") names a "
                                             "State Plane zone, which GDAL reads in place of its projection keys; "
                                             "readers take one or the other");
        if (Outcome o = citedUnitOf(pcs); o.failed())
            return o;
    }
    // The general citation's unit counts even beside a code.
    return citedUnitOf(gt);
}

// GDAL's reading of the configuration option from the environment (CPLTestBool): takes the
// replacement of a deprecated code unless told NO.
bool gdalTakesReplacements()
{
    const char* v = std::getenv("OSR_USE_NON_DEPRECATED");
    if (!v)
        return true;
    for (const char* no : {"NO", "FALSE", "OFF", "0"})
        if (::strcasecmp(v, no) == 0)
            return false;
    return true;
}

void take(const TextCrs& t, CrsReading& out)
{
    out.defn = t.defn;
    out.citation = t.name;
    out.method = t.method;
    out.epsg = t.epsg;
}

// The .aux.xml's system, which GDAL reads in place of the keys: x must run along its east
// axis, as the keys' systems have it.
Outcome fromAuxXml(const SideFiles& side, CrsReading& out)
{
    const std::string what = "the coordinate system in " + side.auxXml;
    TextCrs t;
    if (Outcome o = readTextCrs(side.auxSrs, what, RD_SIDE_FILE, t); o.failed())
        return o;
    if (!side.auxAxisMapping.empty()) {
        const int x = std::atoi(side.auxAxisMapping.c_str());
        const size_t comma = side.auxAxisMapping.find(',');
        const int y = comma == std::string::npos ? 0 : std::atoi(side.auxAxisMapping.c_str() + comma + 1);
        if (std::abs(x) - 1 != t.eastAxis || std::abs(y) - 1 != t.northAxis || x < 0 || y < 0)
            return refuse(RD_SIDE_FILE, what + " maps the raster's axes to its own as " + side.auxAxisMapping +
                                            ", which does not make x run east and y north");
    }
    take(t, out);
    return {};
}

} // namespace

Outcome readCrs(GTIF* gtif, const SideFiles& side, CrsReading& out)
{
    out = CrsReading{};
    if (side.auxHasSrs)
        return fromAuxXml(side, out);
    GTIFDefn& d = out.defn;
    if (!gtif || !GTIFGetDefn(gtif, &d))
        return refuse(RD_NO_DEFINITION, "no GeoTIFF keys that libgeotiff can read");
    // GDAL takes a projected system's code as making the model projected where no model type
    // is given; any other keys without one are a local system to it, unless an ESRI PE string
    // in the projected system's citation gives the system in WKT.
    if (d.Model == KvUserDefined && d.PCS != KvUserDefined)
        d.Model = ModelTypeProjected;
    const std::string pcsCitation = rawKey(gtif, PCSCitationGeoKey);
    if (d.Model != ModelTypeGeographic && d.Model != ModelTypeProjected && d.Model != ModelTypeGeocentric) {
        const size_t pe = pcsCitation.find(kPeString);
        if (pe != std::string::npos) {
            std::string wkt = pcsCitation.substr(pe + sizeof kPeString - 1);
            while (!wkt.empty() && (wkt.back() == '|' || wkt.back() == '\n' || wkt.back() == ' '))
                wkt.pop_back();
            TextCrs t;
            if (Outcome o = readTextCrs(wkt, "the ESRI PE string of its citation", RD_NO_DEFINITION, t); o.failed())
                return o;
            take(t, out);
            return {};
        }
        std::string cited = oneLine(rawKey(gtif, GTCitationGeoKey));
        if (cited.empty())
            cited = oneLine(rawKey(gtif, GeogCitationGeoKey));
        const std::string model = d.Model == KvUserDefined ? "a user-defined model type or none"
                                                           : "model type " + std::to_string(d.Model);
        return refuse(RD_BAD_MODEL, "a local coordinate system" + (cited.empty() ? "" : " (\"" + cited + "\")") +
                                        " of " + model + " and no projected coordinate system code, which GDAL "
                                        "does not place on the Earth");
    }
    const bool projected = d.Model == ModelTypeProjected;
    if (const int code = projected ? d.PCS : d.GCS; code != KvUserDefined && gdalTakesReplacements()) {
        out.replacement = replacementOf(code);
        out.deprecated = out.replacement ? code : 0;
    }
    out.citation = oneLine(projected ? pcsCitation : rawKey(gtif, GeogCitationGeoKey));
    if (out.citation.empty())
        out.citation = oneLine(rawKey(gtif, GTCitationGeoKey));
    return projected ? citedProjection(gtif, d) : Outcome{};
}
