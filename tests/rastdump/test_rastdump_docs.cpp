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

// What the README's table says each code refuses.
std::map<int, std::string> readmeRows()
{
    const std::string text = kit::readFile(std::string(SOURCE_DIR) + "/README.md");
    const size_t table = text.find("| Code | Refused |");
    std::map<int, std::string> rows;
    if (table == std::string::npos)
        return rows;
    const std::string body = text.substr(table, text.find("\n\n", table) - table);
    static const std::regex row(R"(\n\| (\d+) \| ([^|]*) \|)");
    for (std::sregex_iterator m(body.begin(), body.end(), row), end; m != end; ++m)
        rows.emplace(std::stoi((*m)[1]), (*m)[2]);
    return rows;
}

// What the manual page says each code refuses: the line after ".B code" of its list, without
// groff's escapes and the closing colon.
std::map<int, std::string> manualEntries()
{
    const std::string text = kit::readFile(std::string(SOURCE_DIR) + "/man/rastdump.1");
    const size_t list = text.find("What each result code");
    std::map<int, std::string> entries;
    if (list == std::string::npos)
        return entries;
    const std::string body = text.substr(list, text.find("\n.PP\n", list) - list);
    static const std::regex entry(R"(\n\.TP\n\.B (\d+)\n([^\n]*):\n)");
    for (std::sregex_iterator m(body.begin(), body.end(), entry), end; m != end; ++m)
        entries.emplace(std::stoi((*m)[1]), std::regex_replace((*m)[2].str(), std::regex(R"(\\-)"), "-"));
    return entries;
}

} // namespace

TEST(RastdumpDocs, ResultCodesAreDocumentedAsListed)
{
    const auto readme = readmeRows();
    const auto manual = manualEntries();
    std::set<int> codes;
    for (const ResultCode& c : resultCodes()) {
        EXPECT_TRUE(codes.insert(c.code).second) << c.name << " repeats code " << c.code;
        if (c.code == RD_OK)
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_EQ(readme.count(c.code), 1u) << "no row for code " << c.code << " in the README's table";
        EXPECT_EQ(readme.at(c.code), c.refused);
        ASSERT_EQ(manual.count(c.code), 1u) << "no entry for code " << c.code << " in the manual page";
        EXPECT_EQ(manual.at(c.code), c.refused);
    }
    for (const auto& [code, text] : readme)
        EXPECT_EQ(codes.count(code), 1u) << "the README lists code " << code << ", which rastdump has not";
    for (const auto& [code, text] : manual)
        EXPECT_EQ(codes.count(code), 1u) << "the manual page lists code " << code << ", which rastdump has not";
    EXPECT_EQ(readme.size() + 1, codes.size());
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
