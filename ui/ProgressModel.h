#pragma once

#include <wx/string.h>

#include <cstdint>

// "%.1f / %.1f MB" of bytes / 2^20, each figure held in single precision, in
// the catalog's words and with the decimal separator in use, the catalog's
// unless the user's region writes another ("0,5 / 1,0 Mo"); a negative count
// shows as 0.
wxString FormatSizeLabel(std::int64_t received, std::int64_t total);
// "Resuming from %.1f MB" in the same words and figures.
wxString FormatResumingLabel(std::int64_t bytes);

// What the gauge stands for, kept apart from the control: the GTK gauge
// refuses values above its range, and its range is an int.
class ProgressModel
{
public:
    // Counts below 0 count as 0.
    void SetTotal(std::int64_t bytes);
    void SetReceived(std::int64_t bytes);

    // Complete when the received count equals the total.
    bool IsComplete() const { return m_received == m_total; }
    std::int64_t Total() const { return m_total; }
    std::int64_t Received() const { return m_received; }
    // For the gauge: 0 until a total is known (it pulses then).
    int Range() const;
    int Value() const;
    wxString Label() const { return FormatSizeLabel(m_received, m_total); }

private:
    std::int64_t m_total = 0;
    std::int64_t m_received = 0;
};
