#include "ui/ProgressModel.h"

#include "ui/DecimalSeparator.h"
#include "ui/Messages.h"
#include "ui/Translations.h"

#include <wx/translation.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// "%.1f" of a figure, whatever the C library's locale, taken apart at its point.
std::pair<wxString, wxString> Figure(std::int64_t bytes)
{
    const float megabytes = static_cast<float>(std::max<std::int64_t>(0, bytes)) * (1.0f / 1048576.0f);
    const wxString text = wxString::FromCDouble(static_cast<double>(megabytes), 1);
    return {text.BeforeFirst('.'), text.AfterFirst('.')};
}

// The catalog's format, with the separator in use where the region has one.
wxString FigureFormat(const char* text)
{
    wxString format = wxGetTranslation(text);
    if (!DecimalSeparatorInUse().empty())
        format = WithDecimalSeparator(format, DecimalSeparatorInUse());
    return format;
}

} // namespace

wxString FormatSizeLabel(std::int64_t received, std::int64_t total)
{
    const auto [receivedWhole, receivedTenths] = Figure(received);
    const auto [totalWhole, totalTenths] = Figure(total);
    return wxString::Format(FigureFormat(msg::SIZE_LABEL), receivedWhole, receivedTenths, totalWhole, totalTenths);
}

wxString FormatResumingLabel(std::int64_t bytes)
{
    const auto [whole, tenths] = Figure(bytes);
    return wxString::Format(FigureFormat(msg::RESUMING), whole, tenths);
}

void ProgressModel::SetTotal(std::int64_t bytes)
{
    m_total = std::max<std::int64_t>(0, bytes);
}

void ProgressModel::SetReceived(std::int64_t bytes)
{
    m_received = std::max<std::int64_t>(0, bytes);
}

int ProgressModel::Range() const
{
    return static_cast<int>(std::min<std::int64_t>(m_total, INT_MAX));
}

int ProgressModel::Value() const
{
    return static_cast<int>(std::min<std::int64_t>(m_received, Range()));
}
