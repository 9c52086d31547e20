#include "remedy_names.h"

#include "console.h"

#include <cctype>
#include <vector>

namespace {

const char* const kCommands[] = {"gdalwarp ", "gdal_translate ", "gdal_edit.py "};

// What the output of `command` is: its change, in a few letters.
std::string changeOf(const std::string& command, const std::string& placeholder)
{
    if (placeholder == "rgb.tif")
        return "rgb";
    const size_t epsg = command.find("-t_srs EPSG:");
    if (epsg != std::string::npos) {
        const size_t digits = epsg + 12;
        size_t end = digits;
        while (end < command.size() && std::isdigit(static_cast<unsigned char>(command[end])))
            ++end;
        return "epsg" + command.substr(digits, end - digits);
    }
    const size_t type = command.find("-ot ");
    if (type != std::string::npos) {
        std::string t = command.substr(type + 4, command.find(' ', type + 4) - type - 4);
        for (char& c : t)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    }
    return command.compare(0, 9, "gdalwarp ") == 0 ? "northup" : "copy";
}

// The output of `command` beside `gtifname`.
std::string outputName(const std::string& gtifname, const std::string& command, const std::string& placeholder)
{
    const size_t slash = gtifname.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = gtifname.rfind('.');
    const size_t stemEnd = dot == std::string::npos || dot <= base ? gtifname.size() : dot;
    return gtifname.substr(0, stemEnd) + "-" + changeOf(command, placeholder) + ".tif";
}

// A file's name as an argument of a command: one that begins with '-' would be an option.
std::string fileWord(const std::string& name)
{
    return shellWord(name.compare(0, 1, "-") == 0 ? "./" + name : name);
}

// `command` (up to the end of its arguments) with its file names made `gtifname`'s.
std::string named(const std::string& command, const std::string& gtifname)
{
    std::string out;
    size_t at = 0;
    while (at < command.size()) {
        const size_t end = std::min(command.find(' ', at), command.size());
        const std::string word = command.substr(at, end - at);
        if (word == "in.tif")
            out += fileWord(gtifname);
        else if (word == "out.tif" || word == "rgb.tif")
            out += fileWord(outputName(gtifname, command, word));
        else
            out += word;
        if (end < command.size())
            out += ' ';
        at = end + 1;
    }
    return out;
}

} // namespace

std::string withFileNames(const std::string& text, const std::string& gtifname)
{
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t first = std::string::npos;
        for (const char* c : kCommands)
            first = std::min(first, text.find(c, at));
        if (first == std::string::npos)
            break;
        // A command's arguments end with its sentence or its parenthesis.
        const size_t end = std::min(text.find_first_of(");", first), text.size());
        out += text.substr(at, first - at) + named(text.substr(first, end - first), gtifname);
        at = end;
    }
    return out + text.substr(at);
}
