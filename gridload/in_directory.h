#pragma once

/// Makes the directory open as `dir` the process's working directory for the object's life,
/// then goes back to the one before. HDF4 keeps the name it opens a file under, records it in
/// the file and removes the file by it when creating or closing fails: given only a base name
/// from inside the file's own directory, it records no directory and can remove nothing else.
class InDirectory {
public:
    explicit InDirectory(int dir);
    ~InDirectory();
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

    /// True when the working directory is `dir`.
    bool entered() const { return entered_; }

private:
    int previous_ = -1;
    bool entered_ = false;
};
