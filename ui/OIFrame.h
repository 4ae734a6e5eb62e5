#pragma once

#include "release/ReleaseCheck.h"
#include "ui/ProgressModel.h"

#include <wx/frame.h>

#include <cstdint>
#include <optional>

class InstallerFile;
class wxGauge;
class wxPanel;
class wxStaticText;

// The progress window: a fixed-size frame with a heading, a gauge and the
// megabytes received. It is the target of the download worker's events and
// ends the program when the download is over or could not start.
class OIFrame : public wxFrame
{
public:
    // Builds the window sized, centred and hidden. installer is the file the
    // worker writes; the end checks and starts it.
    explicit OIFrame(InstallerFile& installer);
    ~OIFrame() override;

    // The release whose file is downloaded: its signed length and signature
    // decide whether the file is started.
    void ExpectRelease(const VerifiedRelease& release) { m_release = release; }

    void ShowProgress();
    void HideProgress();

    const ProgressModel& Progress() const { return m_progress; }
    bool IsCollapsed() const { return m_collapsed; }
    bool InstallerStarted() const { return m_installerStarted; }
    wxString SizeLabel() const;

    void OnTotalSize(wxCommandEvent& event);
    void OnProgress(wxCommandEvent& event);
    void OnFailed(wxCommandEvent& event);
    void OnEnd(wxCommandEvent& event);

private:
    void OnClose(wxCloseEvent& event);
    void ShowGauge();
    void Collapse();

    wxStaticText* m_heading = nullptr;
    wxStaticText* m_sizeText = nullptr;
    wxGauge* m_gauge = nullptr;
    wxPanel* m_panel = nullptr;
    InstallerFile& m_installer;

    ProgressModel m_progress;
    bool m_collapsed = false;
    bool m_installerStarted = false;
    std::optional<VerifiedRelease> m_release;

    wxDECLARE_EVENT_TABLE();
};
