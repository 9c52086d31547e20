/*
 * Formats refusal lines and shell-quoted words, and draws a progress line on a descriptor.
 * Progress turns the bytes done into ticks out of 40 and, on each add, writes only the ticks newly
 * reached, so the line grows without cursor movement. Its descriptor is -1 whenever nothing is to
 * be shown, which makes every later call do nothing.
 */
#include "console.h"

#include "fd_io.h"

#include <unistd.h>

namespace {

const int TICKS = 40;

bool put(int fd, const std::string& text)
{
    return writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace

std::string refusalLine(const std::string& program, const std::string& subject, int code, const std::string& name,
                        const std::string& reason)
{
    return program + ": " + subject + ": refused [" + std::to_string(code) + " " + name + "]: " + reason;
}

std::string shellWord(const std::string& word)
{
    // An empty word is never plain and comes back as two quotes.
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_./-+,:=@%") == std::string::npos;
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The descriptor is -1 when total is 0, which keeps add from dividing by zero; add(0) prints the
// opening "0".
Progress::Progress(int fd, std::uint64_t total, bool shown) : fd_(shown && total > 0 ? fd : -1), total_(total)
{
    add(0);
}

Progress::~Progress()
{
    // The line is ended only when it was started and not finished; a finished line already ends
    // with " - done." and a line end.
    if (fd_ >= 0 && ticks_ >= 0 && ticks_ < TICKS)
        put(fd_, "\n");
}

bool Progress::wanted(int fd, std::uint64_t total, bool quiet)
{
    return !quiet && total >= MIN_BYTES && ::isatty(fd) == 1;
}

void Progress::add(std::uint64_t bytes)
{
    if (fd_ < 0)
        return;
    done_ += bytes;
    // Example: half the total gives 20, and after the opening "0" the ticks 1 to 20 write
    // "...10...20...30...40...50".
    const int now = done_ >= total_ ? TICKS : static_cast<int>(done_ * TICKS / total_);
    if (now <= ticks_)
        return;
    std::string text;
    for (int tick = ticks_ + 1; tick <= now; ++tick)
        text += tick % 4 == 0 ? std::to_string(tick / 4 * 10) : ".";
    if (now == TICKS)
        text += " - done.\n";
    ticks_ = now;
    put(fd_, text);
}
