// The result codes are listed once, in result_codes.h; the README's table and the manual page
// must say the same of each, and name no other; they give the datum table's size as built.
#include "files.h"
#include "crs_tables.h"
#include "result_codes.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

// What the manual page says of each code: its short name after the code in the ".B" line of its
// list and what it refuses on the line after, without groff's escapes and the closing colon.
struct ManualEntry {
    std::string shortName;
    std::string refused;
};

std::map<int, ManualEntry> manualEntries()
{
    const std::string text = kit::readFile(std::string(SOURCE_DIR) + "/man/rastdump.1");
    const size_t list = text.find("What each result code");
    std::map<int, ManualEntry> entries;
    if (list == std::string::npos)
        return entries;
    const std::string body = text.substr(list, text.find("\n.PP\n", list) - list);
    static const std::regex entry(R"re(\n\.TP\n\.B "(\d+) ([^"]*)"\n([^\n]*):\n)re");
    auto plain = [](const std::string& groff) { return std::regex_replace(groff, std::regex(R"(\\-)"), "-"); };
    for (std::sregex_iterator m(body.begin(), body.end(), entry), end; m != end; ++m)
        entries.emplace(std::stoi((*m)[1]), ManualEntry{plain((*m)[2]), plain((*m)[3])});
    return entries;
}

} // namespace

TEST(RastdumpDocs, ResultCodesAreDocumentedAsListed)
{
    const auto manual = manualEntries();
    std::set<int> codes;
    std::set<std::string> names;
    static const std::regex shortName("[a-z][a-z-]*");
    for (const ResultCode& c : resultCodes()) {
        EXPECT_TRUE(codes.insert(c.code).second) << c.name << " repeats code " << c.code;
        // A batch's log is sorted by the name: one word, one code each.
        EXPECT_TRUE(names.insert(c.shortName).second) << c.name << " repeats the name " << c.shortName;
        EXPECT_TRUE(std::regex_match(c.shortName, shortName)) << c.shortName;
        if (c.code == RD_OK)
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_EQ(manual.count(c.code), 1u) << "no entry for code " << c.code << " in the manual page";
        EXPECT_EQ(manual.at(c.code).refused, c.refused);
        EXPECT_EQ(manual.at(c.code).shortName, c.shortName);
    }
    for (const auto& [code, text] : manual)
        EXPECT_EQ(codes.count(code), 1u) << "the manual page lists code " << code << ", which rastdump has not";
    EXPECT_EQ(manual.size() + 1, codes.size());
}

// The manual page and the README give the size of the datum table the build made.
TEST(RastdumpDocs, DatumTableSizeAsBuilt)
{
    size_t count = 0;
    nullShiftDatums(count);
    const std::string man = kit::readFile(std::string(SOURCE_DIR) + "/man/rastdump.1");
    const std::string readme = kit::readFile(std::string(SOURCE_DIR) + "/README.md");
    EXPECT_NE(man.find("when rastdump is built: " + std::to_string(count) + " datums"), std::string::npos);
    EXPECT_NE(readme.find("That gives " + std::to_string(count) + " datums"), std::string::npos);
}
