#pragma once

#include <cstdint>
#include <string>

// Whole transfers on file descriptors: each repeats the call until every byte has moved,
// and is false on an error or at the end of the file.

bool writeAll(int fd, const uint8_t* p, uint64_t n);
bool readAll(int fd, uint8_t* p, uint64_t n);
bool pwriteAll(int fd, const uint8_t* p, uint64_t n, uint64_t offset);
bool preadAll(int fd, uint8_t* p, uint64_t n, uint64_t offset);

/// Writes `text` and a line end with one call where the system allows: lines that concurrent
/// runs write to one log (`2>>log`, a pipe) stay whole.
bool writeLine(int fd, const std::string& text);

/// True when `fd` can be written at any offset: a file or a device, not a pipe or a socket.
bool seekable(int fd);
