#pragma once

#include <optional>
#include <string>

// What a resumed request sends back in If-Range, from the first answer's
// ETag and Last-Modified: only a value that is a valid header value and a
// strong validator (a strong entity tag, else an IMF-fixdate), since it goes
// into a request line as it came. None when neither is; the signature then
// decides about the file as always.
std::optional<std::string> IfRangeValidator(const std::optional<std::string>& etag,
                                            const std::optional<std::string>& lastModified);

// The longest entity tag sent back, quotes included.
constexpr size_t MAX_ETAG_LENGTH = 256;
