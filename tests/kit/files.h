#pragma once

#include <string>
#include <vector>

namespace kit {

/// A fresh directory under `base` (default $TMPDIR, or /tmp), removed with everything in it
/// on destruction.
class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string& base = "");
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + name
    std::string file(const std::string& name) const;
    /// Names of the entries in the directory, sorted, without "." and "..".
    std::vector<std::string> entries() const;
    /// Removes every file in the directory.
    void clear() const;

private:
    std::string path_;
};

/// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

/// PendingFile's temporaries: hidden names with a ".tmp-" tag (files, or gridload's private
/// directories).
bool isTemporary(const std::string& name);
/// Removes every such temporary in `dir` (what a killed run leaves behind).
void removeTemporaries(const std::string& dir);

} // namespace kit
