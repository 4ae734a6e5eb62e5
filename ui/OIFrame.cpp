#include "ui/OIFrame.h"

#include "ui/AppIcon.h"
#include "ui/Dialogs.h"
#include "ui/DialogTrace.h"
#include "ui/DownloadStatus.h"
#include "ui/Messages.h"
#include "ui/TextRendering.h"
#include "ui/Translations.h"

#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr long FRAME_STYLE = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN;
// In pixels at 96 dpi: the window scales them with its text (FromDIP).
constexpr int ROW_HEIGHT = 25;
constexpr int BORDER = 20;
constexpr int STATUS_HEIGHT = 20;
constexpr int GAP = 5;

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(OIFrame, wxFrame)
    EVT_CLOSE(OIFrame::OnClose)
wxEND_EVENT_TABLE()
// clang-format on

OIFrame::OIFrame()
    : wxFrame(nullptr, wxID_ANY, wxGetTranslation(msg::TITLE), wxDefaultPosition, wxSize(-1, -1), FRAME_STYLE, "frame")
{
    SetIcon(LoadAppIcon());
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, -1), wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    const wxString face = WindowTextFace();
    const int rowHeight = FromDIP(ROW_HEIGHT), border = FromDIP(BORDER), gap = FromDIP(GAP);

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* headingRow = new wxBoxSizer(wxHORIZONTAL);
    m_heading = new wxStaticText(m_panel, wxID_ANY, wxGetTranslation(msg::HEADING), wxDefaultPosition,
                                 wxSize(-1, rowHeight), wxALIGN_CENTRE_VERTICAL | wxST_NO_AUTORESIZE, "staticText");
    m_heading->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, face));
    // A script with taller lines gets a taller row; the width is the text's.
    m_heading->SetMinSize(wxSize(-1, std::max(rowHeight, m_heading->GetTextExtent(m_heading->GetLabel()).y)));
    headingRow->Add(m_heading, 0, wxEXPAND, 0);
    column->Add(headingRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);

    column->Fit(this);
    m_panel->SetSizer(column);
    const int width = m_panel->GetSize().GetWidth();

    column->Add(-1, gap, 0, 0, 0);
    auto* gaugeRow = new wxBoxSizer(wxHORIZONTAL);
    m_gauge = new wxGauge(m_panel, wxID_ANY, 0, wxDefaultPosition, wxSize(static_cast<int>(width * 0.62), rowHeight),
                          wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    m_gauge->SetValue(0);
    gaugeRow->Add(m_gauge, 0, 0, 0);
    m_sizeText = new wxStaticText(m_panel, wxID_ANY, wxGetTranslation(""), wxDefaultPosition,
                                  wxSize(static_cast<int>(width * 0.25), rowHeight),
                                  wxALIGN_RIGHT | wxALIGN_BOTTOM | wxST_NO_AUTORESIZE, "staticText");
    m_sizeText->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, face));
    // Room for the widest figures there can be, whatever the heading's length.
    const wxSize widest = m_sizeText->GetTextExtent(FormatSizeLabel(INT32_MAX, INT32_MAX));
    if (widest.x > m_sizeText->GetSize().x || widest.y > rowHeight) {
        const wxSize fitting(std::max(widest.x, m_sizeText->GetSize().x), std::max(widest.y, rowHeight));
        m_sizeText->SetSize(fitting);
        m_sizeText->SetMinSize(fitting);
    }
    gaugeRow->Add(m_sizeText, 0, wxALIGN_BOTTOM | wxLEFT, border);
    column->Add(gaugeRow, 0, wxLEFT | wxRIGHT, border);

    // Empty while the count moves; its room is kept so the window never jumps.
    const int statusHeight = FromDIP(STATUS_HEIGHT);
    m_statusText = new wxStaticText(m_panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, statusHeight),
                                    wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END, "staticText");
    m_statusText->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, face));
    const int statusLine = m_statusText->GetTextExtent(Translate(msg::NOTHING_ARRIVED, 2)).y;
    m_statusText->SetMinSize(wxSize(-1, std::max(statusHeight, statusLine)));
    column->Add(-1, gap, 0, 0, 0);
    column->Add(m_statusText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);

    column->Fit(this);
    Centre(wxBOTH);
}

// The controls belong to the panel, which the frame's teardown destroys.
OIFrame::~OIFrame() = default;

wxString OIFrame::SizeLabel() const
{
    return m_sizeText->GetLabel();
}

wxString OIFrame::StatusLabel() const
{
    return m_statusText->GetLabel();
}

void OIFrame::ShowProgress()
{
    TraceWindow(GetTitle(), m_heading->GetLabel());
    Show(true);
    m_gauge->SetValue(0);
    m_panel->Show(true);
    m_gauge->Pulse();
}

void OIFrame::HideProgress()
{
    Show(false);
    m_panel->Show(false);
    // The hide waits in the toolkit's queue for the display until the loop
    // next runs; the caller may start a program that must not find the window.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI);
}

// Gives the control only what it accepts; an unknown size keeps it pulsing.
void OIFrame::ShowGauge()
{
    const int range = m_progress.Range();
    if (range <= 0) {
        m_gauge->Pulse();
        return;
    }
    if (m_gauge->GetRange() != range)
        m_gauge->SetRange(range);
    if (m_gauge->GetValue() != m_progress.Value())
        m_gauge->SetValue(m_progress.Value());
}

// Runs after each progress event that finds the count complete, so it may run more than once with
// the same outcome. Nothing sets m_collapsed back to false.
void OIFrame::Collapse()
{
    m_collapsed = true;
    m_panel->Show(false);
    Layout();
    Fit();
}

void OIFrame::ShowTotal(std::int64_t bytes)
{
    m_progress.SetTotal(bytes);
    ShowGauge();
}

void OIFrame::ShowReceived(std::int64_t bytes)
{
    m_progress.SetReceived(bytes);
    ShowGauge();
    const wxString label = m_progress.Label();
    m_sizeText->SetLabel(label);
    TraceSizeLabel(label);
    if (m_progress.IsComplete())
        Collapse();
}

void OIFrame::ShowStatus(StatusLine line, int seconds)
{
    SetStatusLine(DownloadStatusText(line, seconds));
}

void OIFrame::ShowResumedFrom(std::int64_t bytes)
{
    SetStatusLine(FormatResumingLabel(bytes));
}

void OIFrame::SetStatusLine(const wxString& text)
{
    if (m_statusText->GetLabel() == text)
        return;
    m_statusText->SetLabel(text);
    TraceStatusLine(text);
}

// The frame stays until the worker is stopped: its progress still arrives.
void OIFrame::OnClose(wxCloseEvent&)
{
    // The close event is handled without Skip or Destroy, so the frame is only hidden and its
    // event handlers keep working.
    Show(false);
    EndProgram();
}
