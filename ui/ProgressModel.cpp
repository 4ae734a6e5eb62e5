#include "ui/ProgressModel.h"

#include "ui/DecimalSeparator.h"
#include "ui/Messages.h"
#include "ui/Translations.h"

#include <wx/translation.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <utility>

std::optional<std::int32_t> ParseCount(const wxString& payload)
{
    const std::wstring text = payload.ToStdWstring();
    if (text.empty())
        return std::nullopt;
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    errno = 0;
    const long long value = std::wcstoll(begin, &end, 10);
    if (end == begin || *end != L'\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

namespace {

// "%.1f" of a figure, whatever the C library's locale, taken apart at its point.
std::pair<wxString, wxString> Figure(float megabytes)
{
    const wxString text = wxString::FromCDouble(static_cast<double>(megabytes), 1);
    return {text.BeforeFirst('.'), text.AfterFirst('.')};
}

} // namespace

wxString FormatSizeLabel(std::int32_t received, std::int32_t total)
{
    const float scale = 1.0f / 1048576.0f;
    const auto [receivedWhole, receivedTenths] = Figure(static_cast<float>(received) * scale);
    const auto [totalWhole, totalTenths] = Figure(static_cast<float>(total) * scale);
    wxString format = wxGetTranslation(msg::SIZE_LABEL);
    if (!DecimalSeparatorInUse().empty())
        format = WithDecimalSeparator(format, DecimalSeparatorInUse());
    return wxString::Format(format, receivedWhole, receivedTenths, totalWhole, totalTenths);
}

bool ProgressModel::OnTotalSize(const wxString& payload)
{
    const std::optional<std::int32_t> total = ParseCount(payload);
    if (!total)
        return false;
    m_totalSize = *total;
    m_hasTotal = true;
    m_range = *total;
    return true;
}

std::optional<wxString> ProgressModel::OnProgress(const wxString& payload)
{
    const std::optional<std::int32_t> value = ParseCount(payload);
    if (!value)
        return std::nullopt;
    m_value = *value;
    return FormatSizeLabel(m_value, m_totalSize);
}
