/*
 * Tests the string, file-name, number-parsing and configuration helpers from utils_common.h,
 * mostly by walking tables of inputs and expected outputs and naming the failing input in each
 * message. The CFGReader tests first write files into a ScopedTempDir, then expect the reader to
 * keep exactly the lines the KVP table calls valid, in file order.
 */
#include "utils_common.h"

#include "files.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using kit::ScopedTempDir;
using kit::writeFile;

TEST(StringTrim, RemovesOnlyBlankTabCrLfAtBothEnds)
{
    // For each input, the expected result of trimming both ends, only the head and only the tail;
    // the NUL case shows that a NUL is an ordinary character, while the blank after it is still
    // trimmed.
    static const struct {
        std::string in, both, head, tail;
    } cases[] = {
        {" \t\r\na b\n\r\t ", "a b", "a b\n\r\t ", " \t\r\na b"},
        {"\fx ", "\fx", "\fx ", "\fx"},   // form feed is not whitespace
        {"x\v", "x\v", "x\v", "x\v"},     // nor is vertical tab
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {"a", "a", "a", "a"},
        {std::string("\0 ", 2), std::string("\0", 1), std::string("\0 ", 2), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SU::StrTrim(c.in), c.both) << '"' << c.in << '"';
        EXPECT_EQ(SU::StrTrimHead(c.in), c.head) << '"' << c.in << '"';
        EXPECT_EQ(SU::StrTrimTail(c.in), c.tail) << '"' << c.in << '"';
    }
}

TEST(FileNames, BackslashAndLastDotRules)
{
    // Two rules produce every expected value: the directory ends at the last backslash, and the
    // extension starts after the last dot, even a dot inside the directory part. For example,
    // "old.d\\scene" gives dir "old.d\\", name "scene", ext "d\\scene" and noExt "old"; with no
    // dot, ExtractFileExt returns the whole input.
    static const struct {
        std::string in, dir, name, ext, noExt;
    } cases[] = {
        {"C:\\data\\dem.north.tif", "C:\\data\\", "dem.north.tif", "tif", "C:\\data\\dem.north"},
        {"data/dem.tif", "", "data/dem.tif", "tif", "data/dem"},   // '/' is an ordinary character
        {"dir\\", "dir\\", "", "dir\\", "dir\\"},
        {"a.b.c", "", "a.b.c", "c", "a.b"},
        {"noext", "", "noext", "noext", "noext"},                  // no dot: the whole input
        {"trail.", "", "trail.", "", "trail"},
        {".met", "", ".met", "met", ""},
        {"old.d\\scene", "old.d\\", "scene", "d\\scene", "old"},   // dot in a directory part
        {"scene.raw.met", "", "scene.raw.met", "met", "scene.raw"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SU::ExtractFileDir(c.in), c.dir) << c.in;
        EXPECT_EQ(SU::ExtractFileName(c.in), c.name) << c.in;
        EXPECT_EQ(SU::ExtractFileExt(c.in), c.ext) << c.in;
        EXPECT_EQ(SU::RemoveFileExt(c.in), c.noExt) << c.in;
    }
}

// Appending ".met" adds the last dot, so removing the extension gives back the name, whatever
// dots, slashes or backslashes it already held.
TEST(FileNames, RemoveFileExtUndoesAppendedMet)
{
    for (std::string name : {"out", "out.raw", "a.b\\c.d", "x.", ".hidden", "d.old/scene"})
        EXPECT_EQ(SU::RemoveFileExt(name + ".met"), name);
}

// RS turns only the first "/5" into "=5", and RE only the first "=5" into "/5"; a string without
// the pattern stays unchanged.
TEST(ReplaceFive, OnlyFirstOccurrenceChanges)
{
    static const struct {
        std::string in, rs, re;
    } cases[] = {
        {"a/5b/5", "a=5b/5", "a/5b/5"},
        {"a=5b=5", "a=5b=5", "a/5b=5"},
        {"none", "none", "none"},
        {"/5=5", "=5=5", "/5/5"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        std::string& r = SU::RS(s);
        // The address comparison shows that RS and RE return the argument itself, not a copy.
        EXPECT_EQ(&r, &s);
        EXPECT_EQ(s, c.rs) << c.in;
        std::string t = c.in;
        EXPECT_EQ(&SU::RE(t), &t);
        EXPECT_EQ(t, c.re) << c.in;
    }
}

// StrToInt skips leading blanks (including \v and \f), takes one optional sign and decimal digits,
// then stops at any other character; "0x10" stops at the x. Out-of-range values clamp, so
// "2147483648" gives INT_MAX and the 23-digit negative gives INT_MIN.
TEST(Numbers, StrToIntHasAtoiPrefixRulesAndSaturates)
{
    static const struct {
        std::string in;
        int out;
    } cases[] = {
        {"7000", 7000}, {"-12", -12}, {"+5", 5}, {"2.9", 2}, {"7e3", 7}, {"12abc", 12},
        {"abc", 0}, {"0x10", 0}, {"", 0}, {"  \t\v\f42", 42}, {"- 1", 0}, {"--1", 0},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX}, {"-2147483649", INT_MIN},
        {"99999999999999999999999", INT_MAX}, {"-99999999999999999999999", INT_MIN},
        {"0000000000000000000000012", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SU::StrToInt(c.in), c.out) << '"' << c.in << '"';
}

// Parsing stops at the first character that cannot continue a number: "1,5" gives 1, and "1e+"
// gives 1 because the exponent is incomplete; "1e400" overflows to HUGE_VAL.
TEST(Numbers, StrToDoubleHasAtofPrefixRules)
{
    static const struct {
        std::string in;
        double out;
    } cases[] = {
        {"4.5e+06", 4500000}, {"4.5e+006", 4500000}, {"1.5xyz", 1.5}, {"1e3", 1000},
        {"-179.996", -179.996}, {"abc", 0}, {"", 0}, {" 2.5", 2.5}, {"+.5", 0.5},
        {"1,5", 1}, {"1e", 1}, {"1e+", 1}, {"-0", -0.0}, {"1e400", HUGE_VAL},
    };
    for (const auto& c : cases) {
        double v = SU::StrToDouble(c.in);
        EXPECT_EQ(v, c.out) << '"' << c.in << '"';
        // EXPECT_EQ counts -0.0 and 0.0 as equal, so the sign bit is compared separately to prove
        // that "-0" keeps its sign.
        EXPECT_EQ(std::signbit(v), std::signbit(c.out)) << '"' << c.in << '"';
    }
    // NaN is unequal to itself, so it is checked with isnan rather than through the table.
    EXPECT_TRUE(std::isnan(SU::StrToDouble("nan")));
}

// S2C holds at most MAX_LINE_LEN - 1 characters plus a NUL: longer input is cut to that length,
// and an embedded NUL ends the C string early.
TEST(S2CTest, CopiesUpToCapacityAndCutsBeyond)
{
    std::string full(MAX_LINE_LEN - 1, 'x');
    S2C a(full);
    EXPECT_EQ(std::string(a.c_str()), full);
    EXPECT_EQ(a.c_str()[MAX_LINE_LEN - 1], '\0');

    S2C b(std::string(MAX_LINE_LEN + 1000, 'y'));
    EXPECT_EQ(std::string(b.c_str()), std::string(MAX_LINE_LEN - 1, 'y'));

    S2C c(std::string("ab\0cd", 5));
    EXPECT_STREQ(c.c_str(), "ab");

    // A copy owns its own buffer, so writing into it leaves the original unchanged.
    S2C copy = a;
    copy.c_str()[0] = 'z';
    EXPECT_EQ(a.c_str()[0], 'x');
    EXPECT_EQ(copy.c_str()[0], 'z');
}

TEST(ExchangeTest, SwapsOrKeeps)
{
    double a = 1.5, b = -2.0;
    Exchange(a, b);
    EXPECT_EQ(a, -2.0);
    EXPECT_EQ(b, 1.5);
    double c = 3.0, d = 3.0;
    // Exchanging equal values must leave both of them in place.
    Exchange(c, d);
    EXPECT_EQ(c, 3.0);
    EXPECT_EQ(d, 3.0);
}

namespace {
// Copies a StringList through size() and operator[] so that whole lists can be compared with
// EXPECT_EQ.
std::vector<std::string> items(StringList& l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l.size(); ++i)
        v.push_back(l[i]);
    return v;
}
} // namespace

// Splitting keeps empty pieces and does not trim them, so n delimiters give n + 1 items: "" gives
// one empty item and "," gives two.
TEST(StringListTest, SplitKeepsEveryPiece)
{
    using V = std::vector<std::string>;
    static const struct {
        std::string in;
        V out;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {"", {""}},
        {"abc", {"abc"}},
        {" a , b ", {" a ", " b "}},
    };
    for (const auto& c : cases) {
        StringList l(c.in, ',');
        EXPECT_EQ(items(l), c.out) << '"' << c.in << '"';
    }
}

TEST(StringListTest, IndexofAppendAndAccess)
{
    StringList l("x,Y,x", ',');
    // indexof is case-sensitive, returns the first match, and returns -1 when there is none,
    // including on an empty list.
    EXPECT_EQ(l.indexof("x"), 0);
    EXPECT_EQ(l.indexof("Y"), 1);
    EXPECT_EQ(l.indexof("y"), -1);
    EXPECT_EQ(StringList().indexof(""), -1);

    l[1] = "changed";
    EXPECT_EQ(l[1], "changed");

    // Appending an empty list adds nothing, but appending an empty string adds one empty item
    // under the split rule, giving 4.
    StringList empty;
    l.append(empty);
    EXPECT_EQ(l.size(), 3);
    l.append("", ',');
    EXPECT_EQ(l.size(), 4);
    l.append("p;q", ';');
    EXPECT_EQ(items(l), (std::vector<std::string>{"x", "changed", "x", "", "p", "q"}));

    StringList other("u,v", ',');
    l.append(other);
    EXPECT_EQ(l.size(), 8);
    EXPECT_EQ(l[7], "v");

    l.clear();
    EXPECT_EQ(l.size(), 0);
}

// Appending a list to itself adds its three original items once, rather than also reading the
// items being appended.
TEST(StringListTest, AppendingToItselfDoublesTheList)
{
    StringList l("a,b,c", ',');
    l.append(l);
    EXPECT_EQ(items(l), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
}

// separate2 succeeds only with exactly one delimiter and trims both halves by StrTrim's rules; on
// failure it leaves both outputs untouched, as "keep1" and "keep2" show.
TEST(Separate2, ExactlyOneDelimiterGivesTrimmedHalves)
{
    static const struct {
        std::string in;
        bool ok;
        std::string s1, s2;
    } cases[] = {
        {"a = b", true, "a", "b"},
        {"a=", true, "a", ""},
        {"=b", true, "", "b"},
        {"\t x y \t=\r z ", true, "x y", "z"},
        {"ab", false, "keep1", "keep2"},
        {"a=b=c", false, "keep1", "keep2"},
        {"", false, "keep1", "keep2"},
    };
    for (const auto& c : cases) {
        std::string s1 = "keep1", s2 = "keep2";
        EXPECT_EQ(SU::separate2(c.in, '=', s1, s2), c.ok) << c.in;
        EXPECT_EQ(s1, c.s1) << c.in;
        EXPECT_EQ(s2, c.s2) << c.in;
    }
}

// A line is valid only with exactly one '=' after trimming. A '#' as the first non-blank character
// makes a comment, but a later '#' belongs to the value. Quotes are kept, and an empty name or
// value is still valid.
TEST(KVPTest, LineSyntax)
{
    static const struct {
        std::string line;
        bool valid;
        std::string name, value;
    } cases[] = {
        {"x=1", true, "x", "1"},
        {" \tx = 1\t \r", true, "x", "1"},
        {"x=1#2", true, "x", "1#2"},
        {"#x=1", false, "", ""},
        {"  # x=1", false, "", ""},
        {"x=1=2", false, "", ""},
        {"", false, "", ""},
        {"   ", false, "", ""},
        {"novalue", false, "", ""},
        {"=5", true, "", "5"},
        {"x=", true, "x", ""},
        {"na me=\"v a\"", true, "na me", "\"v a\""},
        {std::string("x=1\0=2", 6), true, "x", "1"},   // a line ends at its first NUL
    };
    for (const auto& c : cases) {
        KVP kvp(c.line);
        EXPECT_EQ(kvp.valid, c.valid) << c.line;
        EXPECT_EQ(kvp.name, c.name) << c.line;
        EXPECT_EQ(kvp.value, c.value) << c.line;
    }
}

TEST(CFGReaderTest, ReadsValidLinesInFileOrder)
{
    ScopedTempDir dir;
    // Of these ten lines, seven are valid: the comment, the blank line and "bad=1=2" are dropped.
    std::string lf = "# comment=1\n\nx=1\nx = 2\n=5\nempty=\nbad=1=2\nX=upper\n y =3\nlast=9";
    std::string crlf;
    // The same text again with CRLF endings, so the results must not depend on the carriage return
    // that trimming removes.
    for (char ch : lf) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    for (const std::string& text : {lf, crlf}) {
        writeFile(dir.file("f.cfg"), text);
        CFGReader cfg(dir.file("f.cfg"));
        EXPECT_EQ(cfg.size(), 7);
        EXPECT_EQ(cfg.getValue("x"), "1");          // earliest line wins
        EXPECT_EQ(cfg[1].value, "2");
        EXPECT_EQ(cfg.getValue(""), "5");
        EXPECT_EQ(cfg.getValue("empty"), "");
        // With a default, an empty value counts as missing for both the const char* overload and
        // the std::string overload.
        EXPECT_EQ(cfg.getValue("empty", "dflt"), "dflt");
        EXPECT_EQ(cfg.getValue("empty", std::string("dflt")), "dflt");
        EXPECT_EQ(cfg.getValue("bad"), "");
        EXPECT_EQ(cfg.getValue("X"), "upper");
        EXPECT_EQ(cfg.getValue("y"), "3");
        // Names are trimmed when read, so " y" matches nothing; "X" shows that lookup is
        // case-sensitive.
        EXPECT_EQ(cfg.getValue(" y"), "");
        EXPECT_EQ(cfg.getValue("last"), "9");       // no final line feed
        EXPECT_EQ(cfg.getValue("missing", "d"), "d");
        EXPECT_EQ(cfg.getValue("x", "d"), "1");
    }
}

TEST(CFGReaderTest, EmptyOrMissingFileGivesEmptyReader)
{
    ScopedTempDir dir;
    writeFile(dir.file("empty"), "");
    // An empty file, a missing file and a directory all give a reader with no entries.
    for (const std::string& path : {dir.file("empty"), dir.file("missing"), dir.path()}) {
        CFGReader cfg(path);
        EXPECT_EQ(cfg.size(), 0) << path;
        EXPECT_EQ(cfg.getValue("x"), "");
        EXPECT_EQ(cfg.getValue("x", "d"), "d");
    }
}

// With true, getValue removes one outer pair of the same quote kind; a lone quote or a mismatched
// pair stays, and so do inner quotes.
TEST(CFGReaderTest, RemovesOnePairOfMatchingQuotesOnRequest)
{
    ScopedTempDir dir;
    writeFile(dir.file("q"),
              "dq=\"abc\"\nsq='abc'\ntwo=\"\"\none=\"\nmixed=\"abc'\ninner=\"a\"b\"\nplain=abc\n");
    CFGReader cfg(dir.file("q"));
    static const struct {
        const char* key;
        std::string stripped;
        std::string raw;
    } cases[] = {
        {"dq", "abc", "\"abc\""},     {"sq", "abc", "'abc'"},
        {"two", "", "\"\""},          {"one", "\"", "\""},
        {"mixed", "\"abc'", "\"abc'"}, {"inner", "a\"b", "\"a\"b\""},
        {"plain", "abc", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfg.getValue(c.key, true), c.stripped) << c.key;
        EXPECT_EQ(cfg.getValue(c.key, false), c.raw) << c.key;
    }
}

TEST(CFGReaderTest, LongestLineIsReadAndLongerOnesAreSkipped)
{
    ScopedTempDir dir;
    const size_t maxChars = MAX_LINE_LEN - 2;   // 65534 characters before the line feed
    // "k=" plus maxChars - 2 values makes exactly maxChars characters, while tooLong has one more.
    std::string longest = "k=" + std::string(maxChars - 2, 'v');
    std::string tooLong = "t=" + std::string(maxChars - 1, 'v');
    std::string hugeLine = "h=" + std::string(3 * MAX_LINE_LEN, 'v');
    // Only a, k, b and c are read, giving 4. The skipped over-long lines do not swallow the lines
    // after them, and the final tooLong has no line feed.
    writeFile(dir.file("long"), "a=1\n" + longest + "\n" + tooLong + "\nb=2\n" + hugeLine + "\nc=3\n" + tooLong);
    CFGReader cfg(dir.file("long"));
    EXPECT_EQ(cfg.size(), 4);
    EXPECT_EQ(cfg.getValue("k"), std::string(maxChars - 2, 'v'));
    EXPECT_EQ(cfg.getValue("t"), "");
    EXPECT_EQ(cfg.getValue("h"), "");
    EXPECT_EQ(cfg.getValue("a"), "1");
    EXPECT_EQ(cfg.getValue("b"), "2");
    EXPECT_EQ(cfg.getValue("c"), "3");

    // The longest line also reads whole when it is the last one, without a line feed.
    writeFile(dir.file("last"), longest);
    EXPECT_EQ(CFGReader(dir.file("last")).size(), 1);
}
