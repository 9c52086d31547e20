#include "pair_checksum.h"

#include "utils_common.h"

#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
// Weak: Debian's shared libxxhash has the run-time dispatch, its static archive does not, and
// a program linked with the archive finds it null.
extern "C" XXH_errorcode XXH3_64bits_update_dispatch(XXH3_state_t*, const void*, size_t) __attribute__((weak));
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

const char* const CHECKSUM_KEY = "xxh3";
const char* const PENDING_CHECKSUM = "pending";

namespace {

const size_t DIGITS = 16;

// The library's AVX2 code where the processor has it and the library can choose it at run
// time (it halves the checksum's share of a gridload run); its plain code otherwise. Both give
// the same sums.
void update(XXH3_state_t* state, const void* data, size_t bytes)
{
#if defined(__x86_64__) || defined(__i386__)
    if (XXH3_64bits_update_dispatch) {
        XXH3_64bits_update_dispatch(state, data, bytes);
        return;
    }
#endif
    XXH3_64bits_update(state, data, bytes);
}

} // namespace

PairChecksum::PairChecksum(const std::string& sidecarLines) : state_(XXH3_createState())
{
    if (!state_)
        throw std::bad_alloc();
    XXH3_64bits_reset(state_);
    add(sidecarLines.data(), sidecarLines.size());
}

PairChecksum::~PairChecksum()
{
    XXH3_freeState(state_);
}

void PairChecksum::add(const void* data, size_t bytes)
{
    update(state_, data, bytes);
}

std::string PairChecksum::hex() const
{
    static const char digits[] = "0123456789abcdef";
    const XXH64_hash_t sum = XXH3_64bits_digest(state_);
    std::string text(DIGITS, '0');
    for (size_t i = 0; i < DIGITS; ++i)
        text[i] = digits[(sum >> (4 * (DIGITS - 1 - i))) & 0xf];
    return text;
}

std::string withoutChecksumLine(const std::string& text)
{
    // The lines as CFGReader splits them, so that the line removed is the one it reads.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end - start <= static_cast<size_t>(MAX_LINE_LEN - 2)) {
            const KVP kvp(text.substr(start, end - start));
            if (kvp.valid && kvp.name == CHECKSUM_KEY)
                return text.substr(0, start) + text.substr(next);
        }
        start = next;
    }
    return text;
}

std::string checksumLineProblem(const std::string& text)
{
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        // The lines as CFGReader splits them: one longer than its buffer gives no pair.
        const bool fits = end - start <= static_cast<size_t>(MAX_LINE_LEN - 2);
        const KVP kvp(fits ? text.substr(start, end - start) : std::string());
        start = next;
        if (!kvp.valid || kvp.name.size() != std::strlen(CHECKSUM_KEY) ||
            !std::equal(kvp.name.begin(), kvp.name.end(), CHECKSUM_KEY,
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            continue;
        // The reader takes keys in their case: another spelling would be no checksum at all.
        if (kvp.name != CHECKSUM_KEY)
            return kvp.name + " is no key; the checksum's is " + CHECKSUM_KEY + ", in lower case";
        if (kvp.value.empty())
            return std::string(CHECKSUM_KEY) + " is empty, must be 16 hexadecimal digits";
    }
    return "";
}

bool isChecksum(const std::string& value)
{
    if (value.size() != DIGITS)
        return false;
    for (char c : value)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}
