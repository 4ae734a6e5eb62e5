#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The start of a download that a run ended without (the window closed, the
// budget spent), kept for the next run of the very same release: bound to
// the release's signature and signed size, and to the validator the answer
// it came from had, which the rest is asked for with (If-Range). Its bytes
// follow a header of text lines in one file (install/PartStore.h).
struct KeptPart
{
    std::array<std::uint8_t, 64> signature{}; // the release's file signature
    std::int64_t size = 0;                    // the release's signed size
    std::int64_t length = 0;                  // the bytes kept
    std::int64_t keptAt = 0;                  // seconds since 1970, UTC
    std::optional<std::string> validator;     // what If-Range sends back
};

// A part older than this is removed, whatever its release.
constexpr std::int64_t KEPT_PART_LIFETIME_SECONDS = 7 * 24 * 3600;

// The header, ending with its blank line.
std::string FormatKeptHeader(const KeptPart& part);
// The header read back from the start of the file (up to its blank line,
// which header must hold); none when it is not one this program wrote, or
// its figures cannot be (no bytes kept, as many as the release or more, a
// validator with control characters). headerBytes is where the bytes start.
std::optional<KeptPart> ParseKeptHeader(const std::string& header, size_t* headerBytes = nullptr);
// The most a header takes: more is no header.
constexpr size_t MAX_KEPT_HEADER_BYTES = 1024;

enum class KeptPartUse
{
    RESUME,        // the release's start: the rest is downloaded
    OTHER_RELEASE, // another signature or size: it is removed
    TOO_OLD,       // kept more than a week ago, or an hour later than now: it is removed
};

// now in seconds since 1970, UTC; signature and size of the release the
// server names now.
KeptPartUse JudgeKeptPart(const KeptPart& part, const std::array<std::uint8_t, 64>& signature, std::int64_t size,
                          std::int64_t now);
// The same before anything is known of the release.
bool IsTooOld(const KeptPart& part, std::int64_t now);
