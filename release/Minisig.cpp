/*
 * Splits a signature file into lines and accepts exactly four, with the two comment prefixes in
 * place; the base64 lines pass through undecoded.
 */
#include "release/Minisig.h"

#include <vector>

namespace {

bool TakePrefix(std::string& line, const std::string& prefix)
{
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    line.erase(0, prefix.size());
    return true;
}

} // namespace

std::optional<MinisigFile> ParseMinisigFile(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    // The count is tested first so that both indexes exist. TakePrefix also strips the prefix,
    // leaving lines[2] as the bare comment text that the global signature covers.
    if (lines.size() != 4 || !TakePrefix(lines[0], "untrusted comment: ") ||
        !TakePrefix(lines[2], "trusted comment: "))
        return std::nullopt;
    return MinisigFile{lines[1], lines[2], lines[3]};
}
