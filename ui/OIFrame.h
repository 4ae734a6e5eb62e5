#pragma once

#include "server/Signature.h"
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
// ends the process when the download is over or could not start.
class OIFrame : public wxFrame
{
public:
    // Builds the window sized, centred and hidden.
    explicit OIFrame(const wxString& installerPath);
    ~OIFrame() override;

    // The signature the downloaded file must carry before it is started.
    void ExpectSignature(const InstallerSignature& signature) { m_signature = signature; }
    // The installer file the worker writes; checked and started through it.
    void HoldInstaller(InstallerFile& file) { m_installer = &file; }

    void ShowProgress();
    void HideProgress();

    const ProgressModel& Progress() const { return m_progress; }
    bool IsCollapsed() const { return m_collapsed; }
    wxString SizeLabel() const;

    void OnTotalSize(wxCommandEvent& event);
    void OnProgress(wxCommandEvent& event);
    void OnFailed(wxCommandEvent& event);
    void OnEnd(wxCommandEvent& event);

private:
    void OnClose(wxCloseEvent& event);
    void ShowGauge();
    void Collapse();

    wxStaticText* m_sizeText = nullptr;
    wxGauge* m_gauge = nullptr;
    wxPanel* m_panel = nullptr;
    wxString m_installerPath;

    ProgressModel m_progress;
    bool m_collapsed = false;
    std::optional<InstallerSignature> m_signature;
    InstallerFile* m_installer = nullptr;

    wxDECLARE_EVENT_TABLE();
};
