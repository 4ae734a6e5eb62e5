/*
 * Gives each worker event a run-time type id and carries events over to the target's queue.
 */
#include "worker/events.h"

const wxEventType EVT_OI_TOTAL_SIZE = wxNewEventType();
const wxEventType EVT_OI_PROGRESS = wxNewEventType();
const wxEventType EVT_OI_FAILED = wxNewEventType();
const wxEventType EVT_OI_END = wxNewEventType();
const wxEventType EVT_OI_SIGN_IN_PAGE = wxNewEventType();
const wxEventType EVT_OI_STATUS = wxNewEventType();

void PostToWindow(wxEvtHandler* target, const wxCommandEvent& event)
{
    if (!target)
        return;
    auto* copy = static_cast<wxCommandEvent*>(event.Clone());
    // The event's clone may still share its string buffer with the sender's thread.
    copy->SetString(event.GetString().Clone());
    // The queue takes ownership and deletes the copy.
    wxQueueEvent(target, copy);
}
