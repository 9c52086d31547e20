#pragma once

#include <string>
#include <vector>

/// Size of the S2C buffer and of the key-value reader's line buffer.
const int MAX_LINE_LEN = 65536;

/// Static string and file-name helpers. Whitespace is blank, tab, CR and LF only;
/// the only directory separator known is the backslash.
class SU {
public:
    static std::string StrTrim(std::string str);
    static std::string StrTrimHead(std::string str);
    static std::string StrTrimTail(std::string str);
    /// True when `strings` holds exactly one `delimiter`; then s1/s2 get the trimmed halves.
    static bool separate2(std::string strings, char delimiter, std::string& s1, std::string& s2);
    static std::string& RS(std::string& s);
    static std::string& RE(std::string& s);
    static std::string ExtractFileDir(std::string fn);
    static std::string ExtractFileName(std::string fn);
    static std::string ExtractFileExt(std::string fn);
    static std::string RemoveFileExt(std::string fn);
    /// atoi semantics in the classic locale; values beyond the int range saturate.
    static int StrToInt(std::string s);
    /// atof semantics in the classic locale, whatever locale the process has.
    static double StrToDouble(std::string s);
};

/// A NUL-terminated copy of a string for interfaces that take a char pointer.
/// Strings longer than MAX_LINE_LEN - 1 characters are cut to that length.
class S2C {
public:
    explicit S2C(std::string s);
    char* c_str();

private:
    char buf[MAX_LINE_LEN];
};

template <typename T>
void Exchange(T& a, T& b)
{
    T tmp = a;
    a = b;
    b = tmp;
}

/// Ordered list of strings, built by splitting a text at one separator character.
class StringList {
public:
    StringList();
    StringList(std::string sstrings, char delimiters);

    void add(std::string newstr);
    int size() const;
    int indexof(std::string qstr) const;
    std::string& operator[](int index);
    /// Appending a list to itself gives the list twice.
    void append(const StringList& s);
    void append(std::string sstrings, char delimiters);
    void clear();

private:
    std::vector<std::string> strings;
};

/// One `name=value` line.
class KVP {
public:
    KVP(std::string namevaluepair);
    KVP(std::string aname, std::string avalue);

    std::string name;
    std::string value;
    bool valid;
};

/// Reads the whole file `path` into `text`; false (errno set) when it cannot be read.
bool readWholeFile(const std::string& path, std::string& text);

/// Reads a whole file of `name=value` lines and answers lookups by name.
class CFGReader {
public:
    explicit CFGReader(std::string configfilename);
    /// The lines of `text`, as the file holding it would give them.
    static CFGReader fromText(const std::string& text);

    int size() const;
    std::string getValue(std::string keyname) const;
    std::string getValue(std::string keyname, bool noquotation) const;
    std::string getValue(std::string keyname, std::string defaultvalue) const;
    /// Keeps a string literal default from binding to the bool overload.
    std::string getValue(std::string keyname, const char* defaultvalue) const;
    KVP& operator[](int index);

private:
    CFGReader() = default;
    void parse(const std::string& text);

    std::vector<KVP> kvps;
};
