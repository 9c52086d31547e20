/*
 * Helpers for strings and for name=value configuration text, which work the same whatever locale
 * the process has set. StringList splits a text at one character. separate2 uses it to cut a line
 * into exactly two trimmed halves, and KVP builds one pair from one line through it. CFGReader
 * reads a whole file through readWholeFile, cuts it at line feeds, keeps the valid pairs in file
 * order and answers lookups with the first pair of a name.
 */
#include "utils_common.h"

#include <climits>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace {

bool isTrimSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What isspace() accepts in the classic locale; atoi and atof skip these.
bool isCSpace(char c)
{
    // Tab through carriage return also takes vertical tab and form feed, which isTrimSpace does
    // not count.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

locale_t classicLocale()
{
    // Made once, on the first call, and kept for the life of the process; with it strtod_l reads
    // '.' as the decimal point whatever setlocale chose.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

} // namespace

std::string SU::StrTrim(std::string str)
{
    return StrTrimHead(StrTrimTail(str));
}

std::string SU::StrTrimHead(std::string str)
{
    size_t i = 0;
    while (i < str.size() && isTrimSpace(str[i]))
        ++i;
    return str.substr(i);
}

std::string SU::StrTrimTail(std::string str)
{
    size_t n = str.size();
    while (n > 0 && isTrimSpace(str[n - 1]))
        --n;
    return str.substr(0, n);
}

bool SU::separate2(std::string strings, char delimiter, std::string& s1, std::string& s2)
{
    // "k=v=w" splits into three parts and fails, and "k" gives one; "k=" gives "k" and "" and
    // succeeds with an empty second half.
    StringList parts(strings, delimiter);
    if (parts.size() != 2)
        return false;
    s1 = StrTrim(parts[0]);
    s2 = StrTrim(parts[1]);
    return true;
}

std::string& SU::RS(std::string& s)
{
    size_t pos = s.find("/5");
    if (pos != std::string::npos)
        s.replace(pos, 2, "=5");
    return s;
}

std::string& SU::RE(std::string& s)
{
    size_t pos = s.find("=5");
    if (pos != std::string::npos)
        s.replace(pos, 2, "/5");
    return s;
}

std::string SU::ExtractFileDir(std::string fn)
{
    size_t pos = fn.rfind('\\');
    if (pos == std::string::npos)
        return std::string();
    return fn.substr(0, pos + 1);
}

std::string SU::ExtractFileName(std::string fn)
{
    size_t pos = fn.rfind('\\');
    if (pos == std::string::npos)
        return fn;
    return fn.substr(pos + 1);
}

std::string SU::ExtractFileExt(std::string fn)
{
    size_t pos = fn.rfind('.');
    if (pos == std::string::npos)
        return fn;
    return fn.substr(pos + 1);
}

std::string SU::RemoveFileExt(std::string fn)
{
    size_t pos = fn.rfind('.');
    if (pos == std::string::npos)
        return fn;
    return fn.substr(0, pos);
}

int SU::StrToInt(std::string s)
{
    const char* p = s.c_str();
    while (isCSpace(*p))
        ++p;
    // Only one sign is taken: in "+-5" the loop stops at the second sign, so the result is 0.
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    // Accumulate towards the sign so that INT_MIN itself is representable.
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int d = *p - '0';
        if (negative) {
            // With "-2147483648", v reaches exactly INT_MIN and is kept. One more digit goes below
            // and returns INT_MIN at once, so v never leaves the range of long long.
            v = v * 10 - d;
            if (v < INT_MIN)
                return INT_MIN;
        } else {
            v = v * 10 + d;
            if (v > INT_MAX)
                return INT_MAX;
        }
    }
    return static_cast<int>(v);
}

double SU::StrToDouble(std::string s)
{
    // Trailing text is ignored, and a string with no number at its start gives 0, as with atof.
    return strtod_l(s.c_str(), nullptr, classicLocale());
}

S2C::S2C(std::string s)
{
    size_t n = s.size();
    // One byte of the buffer is kept for the terminating NUL, so at most MAX_LINE_LEN - 1 bytes
    // are copied; an embedded NUL ends the string that c_str() shows.
    if (n > sizeof(buf) - 1)
        n = sizeof(buf) - 1;
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
}

char* S2C::c_str()
{
    return buf;
}

StringList::StringList() = default;

StringList::StringList(std::string sstrings, char delimiters)
{
    append(sstrings, delimiters);
}

void StringList::add(std::string newstr)
{
    strings.push_back(newstr);
}

int StringList::size() const
{
    return static_cast<int>(strings.size());
}

int StringList::indexof(std::string qstr) const
{
    for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == qstr)
            return static_cast<int>(i);
    return -1;
}

std::string& StringList::operator[](int index)
{
    return strings[index];
}

void StringList::append(const StringList& s)
{
    // The count is taken once, so a list appended to itself doubles and stops.
    const size_t n = s.strings.size();
    strings.reserve(strings.size() + n);
    for (size_t i = 0; i < n; ++i)
        strings.push_back(s.strings[i]);
}

void StringList::append(std::string sstrings, char delimiters)
{
    // The added delimiter ends the last piece. So "a,b" with ',' gives "a" and "b", "a,,b" keeps
    // the empty middle piece, and an empty text gives one empty string.
    std::string work = sstrings + delimiters;
    size_t pos = 0;
    while (pos < work.size()) {
        size_t next = work.find(delimiters, pos);
        strings.push_back(work.substr(pos, next - pos));
        pos = next + 1;
    }
}

void StringList::clear()
{
    strings.clear();
}

KVP::KVP(std::string namevaluepair) : valid(false)
{
    // A line counts only up to its first NUL.
    size_t nul = namevaluepair.find('\0');
    if (nul != std::string::npos)
        namevaluepair.resize(nul);
    std::string line = SU::StrTrim(namevaluepair);
    // After trimming, a line starting with '#' is a comment and stays invalid. Any other line is
    // valid only with exactly one '=', so "=v" gives an empty name and "k=" an empty value.
    if (!line.empty() && line[0] == '#')
        return;
    valid = SU::separate2(line, '=', name, value);
}

KVP::KVP(std::string aname, std::string avalue) : name(aname), value(avalue), valid(true)
{
}

bool readWholeFile(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Cleared only once the file is open, so a file that cannot be opened leaves `text` as it was.
    text.clear();
    char block[1 << 16];
    ssize_t n;
    // A read interrupted by a signal is retried. The loop ends at end of file (n == 0) or at any
    // other error, and errno is kept past close() so that the caller sees the read's error.
    while ((n = ::read(fd, block, sizeof block)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(block, static_cast<size_t>(n));
    const int error = errno;
    ::close(fd);
    errno = error;
    return n == 0;
}

CFGReader::CFGReader(std::string configfilename)
{
    std::string text;
    // A file that cannot be read gives a reader with no pairs, so size() is 0.
    if (readWholeFile(configfilename, text))
        parse(text);
}

CFGReader CFGReader::fromText(const std::string& text)
{
    CFGReader cfg;
    cfg.parse(text);
    return cfg;
}

void CFGReader::parse(const std::string& text)
{
    // Lines end at '\n' only. A '\r' before it is trimmed away by KVP, and a last line without
    // '\n' is still read.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // A line of more than MAX_LINE_LEN - 2 characters is dropped whole.
        if (end - start <= static_cast<size_t>(MAX_LINE_LEN - 2)) {
            KVP kvp(text.substr(start, end - start));
            if (kvp.valid)
                kvps.push_back(kvp);
        }
        start = end + 1;
    }
}

int CFGReader::size() const
{
    return static_cast<int>(kvps.size());
}

std::string CFGReader::getValue(std::string keyname) const
{
    // The first pair of a name wins; a missing name and an empty value both give "".
    for (const KVP& kvp : kvps)
        if (kvp.name == keyname)
            return kvp.value;
    return std::string();
}

std::string CFGReader::getValue(std::string keyname, bool noquotation) const
{
    std::string v = getValue(keyname);
    if (noquotation && v.size() >= 2) {
        char first = v.front();
        char last = v.back();
        // Only a matching pair of double or single quotes is stripped: 'ab' gives ab, while a
        // value opened by one kind of quote and closed by the other, or a lone quote, stays as it
        // is.
        if ((first == '"' || first == '\'') && first == last)
            return v.substr(1, v.size() - 2);
    }
    return v;
}

std::string CFGReader::getValue(std::string keyname, std::string defaultvalue) const
{
    std::string v = getValue(keyname);
    // An empty value counts as missing, so "k=" also yields the default.
    return v.empty() ? defaultvalue : v;
}

std::string CFGReader::getValue(std::string keyname, const char* defaultvalue) const
{
    return getValue(keyname, std::string(defaultvalue));
}

KVP& CFGReader::operator[](int index)
{
    return kvps[index];
}
