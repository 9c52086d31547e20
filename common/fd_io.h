#pragma once

#include <cstdint>

// Whole transfers on file descriptors: each repeats the call until every byte has moved,
// and is false on an error or at the end of the file.

bool writeAll(int fd, const uint8_t* p, uint64_t n);
bool readAll(int fd, uint8_t* p, uint64_t n);
bool pwriteAll(int fd, const uint8_t* p, uint64_t n, uint64_t offset);
bool preadAll(int fd, uint8_t* p, uint64_t n, uint64_t offset);

/// True when `fd` can be written at any offset: a file or a device, not a pipe or a socket.
bool seekable(int fd);
