#pragma once

#include <wx/string.h>

#include <cstdint>
#include <optional>

// A payload as a signed 32-bit count: leading blanks and one sign accepted;
// empty text, trailing characters and values outside 32 bits refused.
std::optional<std::int32_t> ParseCount(const wxString& payload);

// "%.1f / %.1f MB" of bytes / 2^20, each figure held in single precision, in
// the catalog's words and with the decimal separator in use, the catalog's
// unless the user's region writes another ("0,5 / 1,0 Mo").
wxString FormatSizeLabel(std::int32_t received, std::int32_t total);

// What the gauge stands for, kept apart from the control: the GTK gauge
// refuses values above its range and a negative range.
class ProgressModel
{
public:
    // False when the payload was refused and nothing changed.
    bool OnTotalSize(const wxString& payload);
    // The new label, or none when the payload was refused.
    std::optional<wxString> OnProgress(const wxString& payload);

    // Complete when the gauge's value equals the accepted total.
    bool IsComplete() const { return m_value == m_totalSize; }
    std::int32_t Total() const { return m_totalSize; }
    bool HasTotal() const { return m_hasTotal; }
    std::int32_t Range() const { return m_range; }
    std::int32_t Value() const { return m_value; }

private:
    std::int32_t m_totalSize = 0; // the last accepted total, 0 until one is
    bool m_hasTotal = false;
    std::int32_t m_range = 0;
    std::int32_t m_value = 0;
};
