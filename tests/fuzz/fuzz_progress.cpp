// Counts as the window gets them, whatever their sign or size: the gauge's
// value stays in its range and the figures never go negative. The input is
// two little-endian 64-bit counts, received then total.
#include "ui/ProgressModel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    std::int64_t counts[2] = {0, 0};
    std::memcpy(counts, data, size < sizeof counts ? size : sizeof counts);
    ProgressModel model;
    model.SetTotal(counts[1]);
    model.SetReceived(counts[0]);
    if (model.Range() < 0 || model.Value() < 0 || model.Value() > model.Range())
        std::abort();
    if (model.Label().Find('-') != wxNOT_FOUND || FormatSizeLabel(counts[0], counts[1]).Find('-') != wxNOT_FOUND)
        std::abort();
    return 0;
}
