#pragma once

#include <string>

/// The first line of --version: "<program> (geogrid) <version>".
std::string programVersionLine(const std::string& program);

/// One line of --version for a library the program runs with: its name and version, and where
/// its code comes from: the shared library file the loader mapped, or the program itself when
/// it was linked from its static archive (then only a rebuild brings a mended version).
/// `inside` is any address within the library's own code or data.
std::string libraryVersionLine(const std::string& name, const std::string& version, const void* inside);

/// The text after `key` in `text` up to the next blank or line end ("" when absent), for the
/// version banners libraries return.
std::string versionAfter(const std::string& text, const std::string& key);
