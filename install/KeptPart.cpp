#include "install/KeptPart.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

const char* const FIRST_LINE = "OnlineInstaller kept part 1";

// A decimal of at most 18 digits, no sign: no overflow.
std::optional<std::int64_t> Decimal(const std::string& text)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::optional<std::array<std::uint8_t, 64>> Hex(const std::string& text)
{
    std::array<std::uint8_t, 64> bytes{};
    if (text.size() != 2 * bytes.size() || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// Goes into a request header as it is: visible ASCII and blanks only.
bool IsHeaderValue(const std::string& text)
{
    if (text.empty() || text.size() > 300)
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    return true;
}

} // namespace

std::string FormatKeptHeader(const KeptPart& part)
{
    std::string hex;
    for (const std::uint8_t byte : part.signature) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    std::string header = std::string(FIRST_LINE) + "\nsignature " + hex + "\nsize " + std::to_string(part.size) +
                         "\nlength " + std::to_string(part.length) + "\nkept " + std::to_string(part.keptAt) + "\n";
    if (part.validator)
        header += "validator " + *part.validator + "\n";
    return header + "\n";
}

std::optional<KeptPart> ParseKeptHeader(const std::string& header, size_t* headerBytes)
{
    const size_t end = header.find("\n\n");
    if (end == std::string::npos || end + 2 > MAX_KEPT_HEADER_BYTES)
        return std::nullopt;
    std::istringstream lines(header.substr(0, end + 1));
    std::string line;
    if (!std::getline(lines, line) || line != FIRST_LINE)
        return std::nullopt;
    KeptPart part;
    bool signature = false, size = false, length = false, kept = false;
    while (std::getline(lines, line)) {
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        std::optional<std::int64_t> number;
        if (key == "signature" && !signature) {
            const std::optional<std::array<std::uint8_t, 64>> bytes = Hex(value);
            if (!bytes)
                return std::nullopt;
            part.signature = *bytes;
            signature = true;
        } else if (key == "size" && !size && (number = Decimal(value))) {
            part.size = *number;
            size = true;
        } else if (key == "length" && !length && (number = Decimal(value))) {
            part.length = *number;
            length = true;
        } else if (key == "kept" && !kept && (number = Decimal(value))) {
            part.keptAt = *number;
            kept = true;
        } else if (key == "validator" && !part.validator && IsHeaderValue(value)) {
            part.validator = value;
        } else {
            return std::nullopt;
        }
    }
    // Nothing kept, or the whole file: not a start of one.
    if (!signature || !size || !length || !kept || part.length <= 0 || part.length >= part.size)
        return std::nullopt;
    if (headerBytes)
        *headerBytes = end + 2;
    return part;
}

bool IsTooOld(const KeptPart& part, std::int64_t now)
{
    // Kept an hour or more later than now: the clock was set back, and its
    // age is unknown.
    return part.keptAt > now + 3600 || now - part.keptAt > KEPT_PART_LIFETIME_SECONDS;
}

KeptPartUse JudgeKeptPart(const KeptPart& part, const std::array<std::uint8_t, 64>& signature, std::int64_t size,
                          std::int64_t now)
{
    if (IsTooOld(part, now))
        return KeptPartUse::TOO_OLD;
    if (part.signature != signature || part.size != size)
        return KeptPartUse::OTHER_RELEASE;
    return KeptPartUse::RESUME;
}
