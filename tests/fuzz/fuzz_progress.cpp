// Event payloads as counts, and the label made from them.
#include "ui/ProgressModel.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const wxString payload = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> count = ParseCount(payload);
    if (count) {
        // What "%i" makes of a count reads back as the same count.
        if (ParseCount(wxString::Format("%i", static_cast<int>(*count))) != count)
            std::abort();
        (void)FormatSizeLabel(*count, *count);
    }
    ProgressModel model;
    model.OnTotalSize(payload);
    (void)model.OnProgress(payload);
    return 0;
}
