#pragma once

#include "app/RunView.h"

class OIFrame;

// The interactive run's boxes, prompt and progress window; with boxes off,
// the passive run's progress window alone.
class WindowView : public RunView
{
public:
    explicit WindowView(bool boxes) : m_boxes(boxes) {}

    bool AskForDevice() override;
    void ShowFailure(const wxString& message) override;
    void ShowDownload() override;
    void ShowTotal(std::int64_t bytes) override;
    void ShowReceived(std::int64_t bytes) override;
    void ShowResumed(std::int64_t bytes) override;
    void ShowWaiting(const DownloadWait& wait) override;
    void HideDownload() override;

private:
    const bool m_boxes;
    // Made when the download starts; the toolkit destroys it at the end.
    OIFrame* m_frame = nullptr;
};
