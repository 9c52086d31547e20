/*
 * Collects the code blocks of a Markdown file, each with the "## " heading above it and its first
 * line number. A line-by-line state machine tracks whether a line is inside a fence, inside an
 * indented block or outside; headings inside blocks don't count. sectionBlocks filters codeBlocks'
 * result by heading.
 */
#include "doc_blocks.h"

#include <fstream>
#include <stdexcept>

namespace docs {

namespace {

bool blank(const std::string& line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

bool indented(const std::string& line)
{
    return line.compare(0, 4, "    ") == 0 && !blank(line);
}

bool fence(const std::string& line)
{
    return line.compare(0, 3, "```") == 0;
}

} // namespace

std::vector<CodeBlock> codeBlocks(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<CodeBlock> blocks;
    std::string section;
    std::string line;
    // Starts true so an indented block on the first line counts.
    bool afterBlank = true;
    bool inIndented = false;
    bool inFence = false;
    // For example, lines "    a", "", "    b" give "a\n\nb\n", and blank lines ending a block are
    // dropped.
    std::string blanks;   // blank lines inside an indented block, kept if it goes on
    for (int number = 1; std::getline(in, line); ++number) {
        if (inFence) {
            if (fence(line))
                inFence = false;
            else
                blocks.back().text += line + "\n";
            continue;
        }
        if (inIndented) {
            if (indented(line)) {
                blocks.back().text += blanks + line.substr(4) + "\n";
                blanks.clear();
                continue;
            }
            if (blank(line)) {
                blanks += "\n";
                continue;
            }
            // The line that ends an indented block is then treated as an ordinary line, so a
            // heading or fence there takes effect.
            inIndented = false;
            blanks.clear();
        }
        if (line.compare(0, 3, "## ") == 0) {
            section = line.substr(3);
        } else if (fence(line)) {
            inFence = true;
            // The opening fence line is not kept, and an unclosed fence runs to the end of the
            // file.
            blocks.push_back({section, "", number});
        } else if (indented(line) && afterBlank) {
            inIndented = true;
            blocks.push_back({section, line.substr(4) + "\n", number});
        }
        afterBlank = blank(line);
    }
    return blocks;
}

std::vector<std::string> sectionBlocks(const std::string& path, const std::string& section)
{
    std::vector<std::string> texts;
    for (const auto& block : codeBlocks(path))
        if (block.section == section)
            texts.push_back(block.text);
    return texts;
}

} // namespace docs
