#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the publisher signed about an installer, from the trusted comment:
// "product=… channel=… version=… size=… file=…" and optionally "expires=…".
struct ReleaseMetadata
{
    std::string product;
    std::string channel;
    std::string version;
    std::string file;
    std::int64_t size = 0;
    std::optional<std::int64_t> expires; // seconds since 1970, UTC
};

// None when the comment is not a list of unique key=value pairs, or one of
// the five fields is missing or malformed (a version that is no dotted list
// of numbers, a size that is no decimal of at most 2147483647, an expiry that
// is no "YYYY-MM-DDTHH:MM:SSZ"). Unknown keys are ignored.
std::optional<ReleaseMetadata> ParseTrustedComment(const std::string& comment);

// True for dot-separated decimal numbers ("1", "1.10.0").
bool IsVersion(const std::string& version);

// <0, 0 or >0, number by number, missing numbers counting as 0: 1.10 > 1.9
// and 1.1 == 1.1.0. Both must be versions.
int CompareVersions(const std::string& a, const std::string& b);

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970; none for anything else.
std::optional<std::int64_t> ParseUtcTime(const std::string& text);
