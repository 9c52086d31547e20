#include "side_files.h"

#include "grid_codes.h"
#include "nodata.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// An element of an XML document, with what GDAL's reader makes of it: its attributes, the text
// directly inside it and its child elements.
struct XmlNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<XmlNode> children;

    const XmlNode* child(const char* n) const
    {
        for (const XmlNode& c : children)
            if (c.name == n)
                return &c;
        return nullptr;
    }
    const std::string* attribute(const char* n) const
    {
        for (const auto& a : attributes)
            if (a.first == n)
                return &a.second;
        return nullptr;
    }
};

// A reader of well-formed XML, enough for the files GDAL writes and reads beside rasters;
// false for anything else.
class XmlReader {
public:
    explicit XmlReader(const std::string& s) : s_(s) {}

    bool document(XmlNode& root)
    {
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            at_ = 3;
        if (!misc())
            return false;
        if (!element(root, 0))
            return false;
        return misc() && at_ == s_.size();
    }

private:
    const std::string& s_;
    size_t at_ = 0;

    bool starts(const char* p) const { return s_.compare(at_, std::strlen(p), p) == 0; }
    void blanks()
    {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    bool skipPast(const char* end)
    {
        const size_t e = s_.find(end, at_);
        if (e == std::string::npos)
            return false;
        at_ = e + std::strlen(end);
        return true;
    }
    // Blanks, comments, processing instructions and a document type, between elements.
    bool misc()
    {
        for (;;) {
            blanks();
            if (starts("<!--")) {
                if (!skipPast("-->"))
                    return false;
            } else if (starts("<?")) {
                if (!skipPast("?>"))
                    return false;
            } else if (starts("<!DOCTYPE")) {
                if (!skipPast(">"))
                    return false;
            } else {
                return true;
            }
        }
    }
    static bool nameChar(char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    bool name(std::string& out)
    {
        const size_t b = at_;
        while (at_ < s_.size() && nameChar(s_[at_]))
            ++at_;
        out = s_.substr(b, at_ - b);
        return !out.empty();
    }
    static void utf8(uint32_t c, std::string& out)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Character data up to `stop`, with its entities replaced.
    bool characters(char stop, std::string& out)
    {
        while (at_ < s_.size() && s_[at_] != stop) {
            if (s_[at_] == '<')
                return false;
            if (s_[at_] != '&') {
                out += s_[at_++];
                continue;
            }
            const size_t semi = s_.find(';', at_);
            if (semi == std::string::npos || semi - at_ > 12)
                return false;
            const std::string entity = s_.substr(at_ + 1, semi - at_ - 1);
            static const std::pair<const char*, char> kNamed[] = {
                {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
            bool known = false;
            for (const auto& n : kNamed)
                if (entity == n.first)
                    out += n.second, known = true;
            if (!known) {
                if (entity.size() < 2 || entity[0] != '#')
                    return false;
                const bool hex = entity[1] == 'x';
                char* end = nullptr;
                const unsigned long c = std::strtoul(entity.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
                if (*end != '\0' || c == 0 || c > 0x10FFFF)
                    return false;
                utf8(static_cast<uint32_t>(c), out);
            }
            at_ = semi + 1;
        }
        return at_ < s_.size();
    }
    bool element(XmlNode& node, int depth)
    {
        // Documents GDAL writes nest a few levels; a deeper one is no document of interest.
        if (depth > 100 || !starts("<"))
            return false;
        ++at_;
        if (!name(node.name))
            return false;
        for (;;) {
            const size_t before = at_;
            blanks();
            if (starts("/>")) {
                at_ += 2;
                return true;
            }
            if (starts(">")) {
                ++at_;
                break;
            }
            std::string key, value;
            if (at_ == before || !name(key))
                return false;
            blanks();
            if (!starts("="))
                return false;
            ++at_;
            blanks();
            if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\''))
                return false;
            const char quote = s_[at_++];
            if (!characters(quote, value))
                return false;
            ++at_;
            node.attributes.emplace_back(key, value);
        }
        for (;;) {
            if (at_ >= s_.size())
                return false;
            if (starts("</")) {
                at_ += 2;
                std::string closing;
                if (!name(closing) || closing != node.name)
                    return false;
                blanks();
                if (!starts(">"))
                    return false;
                ++at_;
                return true;
            }
            if (starts("<!--")) {
                if (!skipPast("-->"))
                    return false;
            } else if (starts("<![CDATA[")) {
                const size_t b = at_ + 9, e = s_.find("]]>", b);
                if (e == std::string::npos)
                    return false;
                node.text += s_.substr(b, e - b);
                at_ = e + 3;
            } else if (starts("<?")) {
                if (!skipPast("?>"))
                    return false;
            } else if (starts("<")) {
                node.children.emplace_back();
                if (!element(node.children.back(), depth + 1))
                    return false;
            } else if (!characters('<', node.text)) {
                return false;
            }
        }
    }
};

std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A real as GDAL reads it from a text file: the rules of its nodata tag.
double gdalReal(const std::string& text)
{
    return nodata::parse(text, nodata::Source::Tag, numtype::FLOAT64);
}

// The file's first `most` bytes (all of it by default).
bool readWhole(const std::string& path, std::string& out, size_t most = std::string::npos)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    if (most == std::string::npos) {
        std::ostringstream all;
        all << in.rdbuf();
        out = all.str();
    } else {
        out.assign(most, '\0');
        in.read(&out[0], static_cast<std::streamsize>(most));
        out.resize(static_cast<size_t>(in.gcount()));
    }
    return !in.bad();
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file `base` + "." + `ext` with its extension in lower or in upper case, as GDAL looks for
// side files; "" when there is none. (GDAL's list of a directory also finds mixed cases; listing
// the directory for every conversion would make a batch over a large one quadratic.)
std::string withExtension(const std::string& base, const std::string& ext)
{
    std::string lower = ext, upper = ext;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& e : {lower, upper})
        if (exists(base + "." + e))
            return base + "." + e;
    return "";
}

std::string refusalFor(const std::string& path, const std::string& why)
{
    return "the file " + path + " beside it " + why;
}

// The .aux.xml's georeferencing and nodata, as GDAL's reading of it takes them.
Outcome readAuxXml(const std::string& path, int bands, SideFiles& out)
{
    std::string xml;
    if (!readWhole(path, xml))
        return refuse(RD_SIDE_FILE, refusalFor(path, "cannot be read, and GDAL would read it"));
    XmlNode root;
    if (!XmlReader(xml).document(root)) {
        // GDAL passes over a file it cannot parse; one that looks like its own is refused
        // rather than guessed at.
        if (xml.find("<PAMDataset") != std::string::npos)
            return refuse(RD_SIDE_FILE, refusalFor(path, "is not XML rastdump can read; GDAL may read its "
                                                         "georeferencing or nodata from it"));
        return {};
    }
    out.auxXml = path;
    if (root.name != "PAMDataset")
        return {};
    if (const XmlNode* srs = root.child("SRS")) {
        out.auxHasSrs = true;
        out.auxSrs = trimmed(srs->text);
        if (const std::string* mapping = srs->attribute("dataAxisToSRSAxisMapping"))
            out.auxAxisMapping = *mapping;
    }
    if (const XmlNode* gt = root.child("GeoTransform")) {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream in(gt->text);
        while (std::getline(in, part, ','))
            parts.push_back(part);
        // GDAL takes six values or none.
        if (parts.size() == 6) {
            out.auxGeoTransform = true;
            for (int i = 0; i < 6; ++i)
                out.auxGt[i] = gdalReal(parts[i]);
        }
    }
    if (const XmlNode* gcps = root.child("GCPList"))
        out.auxGcps = gcps->child("GCP") != nullptr;
    out.auxNodata.assign(bands > 0 ? bands : 0, SideFiles::Nodata{});
    for (const XmlNode& band : root.children) {
        const std::string* number = band.attribute("band");
        if (band.name != "PAMRasterBand" || !number)
            continue;
        const int n = std::atoi(number->c_str());
        const XmlNode* value = band.child("NoDataValue");
        if (n < 1 || n > bands || !value || value->text.empty())
            continue;
        SideFiles::Nodata& nd = out.auxNodata[n - 1];
        nd.present = true;
        nd.text = value->text;
        // The exact bits of the double, where GDAL wrote them (NaN payloads, say).
        if (const std::string* hex = value->attribute("le_hex_equiv"); hex && hex->size() == 16) {
            uint64_t bits = 0;
            bool ok = true;
            for (int i = 0; i < 8 && ok; ++i) {
                char* end = nullptr;
                const std::string byte = hex->substr(2 * i, 2);
                const unsigned long b = std::strtoul(byte.c_str(), &end, 16);
                ok = *end == '\0';
                bits |= static_cast<uint64_t>(b) << (8 * i);
            }
            if (ok) {
                std::memcpy(&nd.value, &bits, sizeof nd.value);
                nd.exact = true;
            }
        }
    }
    return {};
}

// An .aux of the older binary kind (HFA) that names this file as the one it belongs to.
bool oldAuxFor(const std::string& path, const std::string& fileName)
{
    // Its writers put the entry early, before any overview it holds.
    std::string bytes;
    if (!readWhole(path, bytes, size_t(16) << 20) || bytes.compare(0, 16, std::string("EHFA_HEADER_TAG\0", 16)) != 0)
        return false;
    const std::string wanted = fileName + '\0';
    for (size_t at = 0; at + wanted.size() <= bytes.size(); ++at)
        if (::strncasecmp(bytes.data() + at, wanted.data(), wanted.size() - 1) == 0 && bytes[at + wanted.size() - 1] == '\0')
            return true;
    return false;
}

// A world file's six values, in the order A D B E C F, as a geotransform: GDAL reads the first
// six lines that are not blank.
bool readWorldFile(const std::string& path, std::array<double, 6>& gt)
{
    std::ifstream in(path);
    std::string line;
    double w[6] = {};
    int n = 0;
    while (n < 6 && std::getline(in, line)) {
        if (trimmed(line).empty())
            continue;
        w[n++] = gdalReal(line);
    }
    if (n < 6 || (w[0] == 0 && w[2] == 0) || (w[3] == 0 && w[1] == 0))
        return false;
    // Its origin is the centre of the first pixel.
    gt = {w[4] - 0.5 * w[0] - 0.5 * w[2], w[0], w[2], w[5] - 0.5 * w[1] - 0.5 * w[3], w[1], w[3]};
    return true;
}

} // namespace

Outcome readSideFiles(const std::string& tifPath, int bands, SideFiles& out)
{
    out = SideFiles{};
    const size_t slash = tifPath.rfind('/');
    const size_t dot = tifPath.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = hasExt ? tifPath.substr(0, dot) : tifPath;
    const std::string ext = hasExt ? tifPath.substr(dot + 1) : "";
    const std::string fileName = slash == std::string::npos ? tifPath : tifPath.substr(slash + 1);

    if (exists(tifPath + ".aux.xml"))
        if (Outcome o = readAuxXml(tifPath + ".aux.xml", bands, out); o.failed())
            return o;
    // The older .aux counts only where there is no .aux.xml GDAL reads.
    if (out.auxXml.empty())
        for (const std::string& candidate : {withExtension(base, "aux"), withExtension(tifPath, "aux")})
            if (!candidate.empty() && oldAuxFor(candidate, fileName)) {
                out.oldAux = candidate;
                break;
            }
    out.tab = withExtension(base, "tab");
    // x.tif: x.tfw (the extension's first and last letters), x.tifw, then x.wld.
    std::vector<std::string> worldExts;
    if (ext.size() >= 2)
        worldExts = {std::string{ext.front(), ext.back(), 'w'}, ext + "w"};
    worldExts.push_back("wld");
    for (const std::string& e : worldExts) {
        const std::string found = withExtension(base, e);
        std::array<double, 6> gt;
        if (!found.empty() && readWorldFile(found, gt)) {
            out.worldFile = found;
            out.worldGt = gt;
            break;
        }
    }
    return {};
}
