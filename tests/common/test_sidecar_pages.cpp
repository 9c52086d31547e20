// Both manual pages document the sidecar's keys as the table in metadata.cpp has them, so that
// a key added to the table cannot go undocumented.

#include "metadata.h"

#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace {

// The arguments of a groff request line (".BR a \", \" b" gives a, ", ", b).
std::vector<std::string> requestArgs(const std::string& line)
{
    std::vector<std::string> args;
    size_t i = line.find_first_of(" \t");
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        std::string arg;
        if (line[i] == '"') {
            // A quoted argument ends at a lone quote; "" inside it is one quote.
            for (++i; i < line.size(); ++i) {
                if (line[i] == '"' && (i + 1 == line.size() || line[i + 1] != '"'))
                    break;
                arg += line[i];
                i += line[i] == '"';
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                arg += line[i++];
        }
        args.push_back(arg);
    }
    return args;
}

// The lines of the page's section THE SIDECAR.
std::vector<std::string> sidecarSection(const std::string& page)
{
    std::vector<std::string> section;
    std::istringstream in(kit::readFile(page));
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 4, ".SH ") == 0)
            inside = line == ".SH THE SIDECAR";
        else if (inside)
            section.push_back(line);
    }
    return section;
}

// The words the section sets in bold, in their order: every argument of .B, the first, third
// ... of .BR and .BI, the second, fourth ... of .RB and .IB.
std::vector<std::string> boldWords(const std::vector<std::string>& section)
{
    std::vector<std::string> words;
    for (const std::string& line : section) {
        const std::string request = line.substr(0, line.find_first_of(" \t"));
        int first = -1;
        if (request == ".B" || request == ".BR" || request == ".BI")
            first = 0;
        else if (request == ".RB" || request == ".IB")
            first = 1;
        if (first < 0)
            continue;
        const std::vector<std::string> args = requestArgs(line);
        for (size_t i = static_cast<size_t>(first); i < args.size(); i += request == ".B" ? 1 : 2)
            words.push_back(args[i]);
    }
    return words;
}

// `n` (1 to 99) in words as a page spells it, in lower case: "thirty\-one".
std::string inWords(int n)
{
    static const char* const small[] = {"",        "one",     "two",       "three",    "four",
                                        "five",    "six",     "seven",     "eight",    "nine",
                                        "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    static const char* const tens[] = {"",      "",      "twenty",  "thirty", "forty",
                                       "fifty", "sixty", "seventy", "eighty", "ninety"};
    if (n < 20)
        return small[n];
    return std::string(tens[n / 10]) + (n % 10 ? std::string("\\-") + small[n % 10] : "");
}

// Whether `text` holds `word` on its own: not inside a longer word, nor the first half of a
// hyphenated number.
bool holdsWord(const std::string& text, const std::string& word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        const bool before = at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]));
        const bool after =
            end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '\\');
        if (!before && !after)
            return true;
    }
    return false;
}

} // namespace

// Each page names the keys in bold in the table's order, a family of keys by its first and
// last line (projParam[0] to projParam[15]).
TEST(ManualPages, NameEverySidecarKeyInOrder)
{
    std::vector<std::string> expected;
    std::set<std::string> anyKey;
    for (const SidecarKey& key : sidecarKeys()) {
        const std::vector<std::string> names = lineNames(key);
        expected.push_back(names.front());
        if (names.size() > 1)
            expected.push_back(names.back());
        anyKey.insert(names.begin(), names.end());
    }
    for (const char* page : {"rastdump.1", "gridload.1"}) {
        const std::vector<std::string> section = sidecarSection(std::string(MAN_DIR) + "/" + page);
        ASSERT_FALSE(section.empty()) << page << " has no section THE SIDECAR";
        std::vector<std::string> named;
        for (const std::string& word : boldWords(section))
            if (anyKey.count(word))
                named.push_back(word);
        EXPECT_EQ(named, expected) << page;
    }
}

// A page that counts the lines in words counts those every sidecar holds.
TEST(ManualPages, CountTheSidecarsLinesAsTheTableDoes)
{
    const int lines = static_cast<int>(sidecarLines(Metadata()).size());
    for (const char* page : {"rastdump.1", "gridload.1"}) {
        std::string text;
        for (const std::string& line : sidecarSection(std::string(MAN_DIR) + "/" + page))
            text += line + "\n";
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // From ten up: "one" and the like stand for other things in the prose.
        for (int n = 10; n < 100; ++n) {
            if (n != lines) {
                EXPECT_FALSE(holdsWord(text, inWords(n)))
                    << page << " says " << inWords(n) << " lines, not " << inWords(lines);
            }
        }
    }
}
