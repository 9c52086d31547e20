#pragma once

#include <string>
#include <vector>

namespace docs {

/// A code block of a Markdown document: an indented block (four spaces, after a blank line;
/// the indentation taken off) or a fenced one, with the "## " section it stands in ("" before
/// the first) and the line it begins on.
struct CodeBlock {
    std::string section;
    std::string text;
    int line = 0;
};

/// Every code block of the document at `path`, in order; throws when it cannot be read.
std::vector<CodeBlock> codeBlocks(const std::string& path);

/// The texts of the code blocks in the section titled `section`, in order.
std::vector<std::string> sectionBlocks(const std::string& path, const std::string& section);

} // namespace docs
