#pragma once

#include "ui/DownloadStatus.h"
#include "ui/ProgressModel.h"

#include <wx/frame.h>

#include <cstdint>

class wxGauge;
class wxPanel;
class wxStaticText;

// The progress window: a fixed-size frame with a heading, a gauge, the
// megabytes received and a line that says what the download waits for.
// Closing it ends the main loop, which the run takes for a cancel.
class OIFrame : public wxFrame
{
public:
    // Builds the window sized, centred and hidden.
    OIFrame();
    ~OIFrame() override;

    void ShowProgress();
    void HideProgress();

    const ProgressModel& Progress() const { return m_progress; }
    bool IsCollapsed() const { return m_collapsed; }
    wxString SizeLabel() const;
    // The line under the bar: what the download waits for, empty while the
    // count moves.
    wxString StatusLabel() const;

    // The installer's size: the gauge's range; it pulses until there is one.
    void ShowTotal(std::int64_t bytes);
    // The bytes received so far: the gauge and the figures. The window
    // collapses to its caption once they reach the total.
    void ShowReceived(std::int64_t bytes);
    void ShowStatus(StatusLine line, int seconds);
    // The line under the bar: the download goes on from bytes an earlier run
    // got of it (until the line says something else).
    void ShowResumedFrom(std::int64_t bytes);

private:
    void OnClose(wxCloseEvent& event);
    void ShowGauge();
    void Collapse();
    void SetStatusLine(const wxString& text);

    wxStaticText* m_heading = nullptr;
    wxStaticText* m_sizeText = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxGauge* m_gauge = nullptr;
    wxPanel* m_panel = nullptr;

    ProgressModel m_progress;
    bool m_collapsed = false;

    wxDECLARE_EVENT_TABLE();
};
