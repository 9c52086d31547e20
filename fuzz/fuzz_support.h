#pragma once

// Shared by the fuzz targets: one scratch directory per process (in memory where possible)
// and small file helpers. An invariant that does not hold aborts, which libFuzzer reports
// as a crash together with the input.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define FUZZ_CHECK(cond, what)                                                                  \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "invariant broken: %s (%s) at %s:%d\n", what, #cond, __FILE__, \
                         __LINE__);                                                             \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace fuzzsupport {

/// A directory for this process's scratch files, removed at exit.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = "/dev/shm";
        if (::access(base, W_OK) != 0)
            base = std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::string tmpl = std::string(base) + "/geogrid-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = buf.data();
    }
    ~ScratchDir()
    {
        clear();
        ::rmdir(path_.c_str());
    }

    std::string file(const std::string& name) const { return path_ + "/" + name; }

    /// Names in the directory, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    /// Removes every file in the directory.
    void clear() const
    {
        for (const auto& n : entries())
            ::unlink(file(n).c_str());
    }

private:
    std::string path_;
};

/// The process's scratch directory; static so that it is removed when the fuzzer exits.
inline const ScratchDir& scratch()
{
    static ScratchDir dir;
    return dir;
}

inline void writeBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good(), "scratch file written");
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace fuzzsupport
