/*
 * Builds the lines of a --version report: the program's own line, and one per library. Through
 * dladdr, each library line says whether the given address lies in the program's own object or in
 * a shared file that the loader mapped.
 */
#include "version_info.h"

#include "geogrid_version.h"

#include <dlfcn.h>

namespace {

// Base address of the object (program or shared library) that holds `address`.
const void* objectBase(const void* address, std::string* file)
{
    Dl_info info;
    if (::dladdr(address, &info) == 0)
        return nullptr;
    // dli_fname may be null; then `file` stays as it was.
    if (file && info.dli_fname)
        *file = info.dli_fname;
    return info.dli_fbase;
}

// Its address lies in the program's own object, so a library linked into the program reports the
// same base.
const char inProgram = 0;

} // namespace

std::string programVersionLine(const std::string& program)
{
    return program + " (geogrid) " GEOGRID_VERSION;
}

std::string libraryVersionLine(const std::string& name, const std::string& version, const void* inside)
{
    std::string file;
    const void* base = objectBase(inside, &file);
    std::string where;
    if (!base)
        where = "origin unknown";
    else if (base == objectBase(&inProgram, nullptr))
        where = "static, built into this program";
    else
        where = "shared: " + file;
    return name + " " + (version.empty() ? "(version unknown)" : version) + " (" + where + ")";
}

std::string versionAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    // With no blank or line end after the key, find_first_of gives npos and substr stops at the
    // end of the text: "foo 1.2" with key "foo " gives "1.2".
    return text.substr(from, text.find_first_of(" \t\r\n", from) - from);
}
