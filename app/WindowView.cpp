#include "app/WindowView.h"

#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "ui/OIFrame.h"

#include <wx/app.h>

bool WindowView::AskForDevice()
{
    return m_boxes && ShowMessageBox(msg::CONNECT_DEVICE, msg::CONFIRM, wxOK | wxCANCEL) == wxOK;
}

void WindowView::ShowFailure(const wxString& message)
{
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

void WindowView::ShowProgress(wxCommandEvent& event)
{
    if (m_frame)
        m_frame->ProcessWindowEvent(event);
}

void WindowView::HideDownload()
{
    if (m_frame)
        m_frame->HideProgress();
}
