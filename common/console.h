#pragma once

#include <cstdint>
#include <string>

/// The line a refusal prints on standard error, "PROGRAM: SUBJECT: refused [CODE NAME]: REASON":
/// the code and its short name in one bracket that a batch's log can be sorted by
/// (`grep -o 'refused \[[^]]*\]' log | sort | uniq -c`).
std::string refusalLine(const std::string& program, const std::string& subject, int code, const std::string& name,
                        const std::string& reason);

/// `word` as one word of a shell's command line: as it is where it holds only letters, digits
/// and `_./-+,:=@%`, else between single quotes.
std::string shellWord(const std::string& word);

/// A transfer's progress on a terminal, as GDAL's programs show it: "0...10...20...30" and so on
/// to "100 - done.", a dot for every 2.5 percent; written as it goes, so it needs no cursor
/// movements. Shown only for a raster of PROGRESS_MIN_BYTES or more and only where standard
/// error is a terminal, never into a log or a pipe.
class Progress {
public:
    /// The smallest raster whose transfer shows its progress: smaller ones take a moment.
    static const std::uint64_t MIN_BYTES = 32u << 20;

    /// No line at all.
    Progress() = default;
    /// Progress of `total` bytes, on `fd`; nothing when `shown` is false.
    Progress(int fd, std::uint64_t total, bool shown);
    /// A line left unfinished (the transfer failed) is ended, so that the reason starts a line
    /// of its own.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    /// Whether a transfer of `total` bytes shows its progress on `fd`: not `quiet`, large enough
    /// and `fd` a terminal.
    static bool wanted(int fd, std::uint64_t total, bool quiet);

    /// `bytes` more of the total have gone.
    void add(std::uint64_t bytes);

private:
    int fd_ = -1;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    int ticks_ = -1;   ///< of 40, shown so far; -1 before the first
};
