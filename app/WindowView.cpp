/*
 * Turns the controller's reports into message boxes and calls on one progress frame. The frame
 * exists only from ShowDownload on; reports that come earlier are dropped by the null checks.
 */
#include "app/WindowView.h"

#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "ui/OIFrame.h"

#include <wx/app.h>

bool WindowView::AskForDevice()
{
    // With boxes off nobody can answer, so this is false at once and no box opens.
    return m_boxes && ShowMessageBox(msg::CONNECT_DEVICE, msg::CONFIRM, wxOK | wxCANCEL) == wxOK;
}

void WindowView::ShowFailure(const wxString& message)
{
    // Comes before the box, so the progress window is not left up behind it; does nothing when no
    // download was shown.
    HideDownload();
    if (m_boxes)
        ShowMessageBox(message, msg::WARNING, wxOK);
}

void WindowView::ShowDownload()
{
    m_frame = new OIFrame;
    m_frame->Centre(wxBOTH);
    wxTheApp->SetTopWindow(m_frame);
    m_frame->ShowProgress();
}

void WindowView::ShowTotal(std::int64_t bytes)
{
    if (m_frame)
        m_frame->ShowTotal(bytes);
}

void WindowView::ShowReceived(std::int64_t bytes)
{
    if (m_frame)
        m_frame->ShowReceived(bytes);
}

void WindowView::ShowResumed(std::int64_t bytes)
{
    if (m_frame)
        m_frame->ShowResumedFrom(bytes);
}

void WindowView::ShowWaiting(const DownloadWait& wait)
{
    if (!m_frame)
        return;
    switch (wait.kind) {
    case DownloadWait::Kind::RETRY:
        m_frame->ShowStatus(StatusLine::RETRY, wait.seconds);
        break;
    case DownloadWait::Kind::QUIET:
        m_frame->ShowStatus(StatusLine::QUIET, wait.seconds);
        break;
    case DownloadWait::Kind::NONE:
        m_frame->ShowStatus(StatusLine::NONE, 0);
        break;
    }
}

void WindowView::HideDownload()
{
    if (m_frame)
        m_frame->HideProgress();
}
