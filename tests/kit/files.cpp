/*
 * Provides filesystem helpers for tests: a temporary directory that is made with mkdtemp and
 * removed with everything in it on destruction, plus small functions to list, read, write and test
 * files, and to sweep up hidden ".tmp-" leftovers. listDir is the one place that reads a
 * directory, and entries(), clear() and removeTemporaries all go through it, so each of them works
 * on sorted names without "." and "..". readFile and writeFile throw std::runtime_error on
 * failure. The removal helpers ignore errors.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kit {

ScopedTempDir::ScopedTempDir(const std::string& base)
{
    const char* tmp = std::getenv("TMPDIR");
    // base wins, then a non-empty TMPDIR, then /tmp. With base "" and TMPDIR unset this gives
    // "/tmp/geogrid-test-XXXXXX", and mkdtemp replaces the six X's.
    std::string tmpl = (!base.empty() ? base : tmp && *tmp ? std::string(tmp) : "/tmp") + "/geogrid-test-XXXXXX";
    // mkdtemp rewrites the template in place, so it needs a writable buffer that ends in NUL
    // rather than the string's const data.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    // path_ is set only on success. A throw means no object exists, so the destructor never runs
    // on a half-made directory.
    path_ = buf.data();
}

ScopedTempDir::~ScopedTempDir()
{
    // Only the error_code overloads are used, so the destructor cannot throw. A failure ends the
    // walk or leaves files behind.
    std::error_code ec;
    // Tests may have taken write permission away; give it back so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Only directories get owner rwx, because removing an entry needs write and search
        // permission on its parent. The top directory is not visited by the iterator, so it is
        // handled separately below.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string ScopedTempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

std::vector<std::string> ScopedTempDir::entries() const
{
    return listDir(path_);
}

void ScopedTempDir::clear() const
{
    // Only unlink is used, so subdirectories stay and failures are ignored.
    for (const auto& n : entries())
        ::unlink(file(n).c_str());
}

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    // A missing or unreadable directory gives an empty list, not an error.
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    // readdir returns names in no set order, so sorting makes lists comparable in tests.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // Copies the whole stream in binary mode with no newline translation. An empty file yields "".
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // A failed open leaves the stream failed and the write does nothing, so this one check covers
    // both a failed open and a short write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    // Any successful stat counts, directories included. A dangling symlink or a denied path gives
    // false.
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    std::string line;
    // getline drops each '\n'. A last line without a newline is still returned, and a trailing
    // newline adds no empty element.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool isTemporary(const std::string& name)
{
    // ".a.tmp-1" is temporary. "a.tmp-1" is not, because it does not begin with '.'.
    return !name.empty() && name[0] == '.' && name.find(".tmp-") != std::string::npos;
}

void removeTemporaries(const std::string& dir)
{
    for (const auto& n : listDir(dir)) {
        if (!isTemporary(n))
            continue;
        const std::string path = dir + "/" + n;
        // gridload's are private directories holding the one file.
        for (const auto& inside : listDir(path))
            ::unlink((path + "/" + inside).c_str());
        // unlink handles plain files. When it fails on a directory, rmdir removes it, since its
        // files were unlinked just above.
        if (::unlink(path.c_str()) != 0)
            ::rmdir(path.c_str());
    }
}

} // namespace kit
