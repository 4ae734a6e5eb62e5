#pragma once

#include <wx/event.h>

// Worker-to-window events. Each is a plain wxCommandEvent whose string is the
// payload; one download posts TOTAL_SIZE, PROGRESS zero or more times, END,
// or FAILED alone, with STATUS at any point before its final event, and
// nothing after its final event. SIGN_IN_PAGE may end it instead of END or
// FAILED, before or after TOTAL_SIZE.
extern const wxEventType EVT_OI_TOTAL_SIZE; // announced size in bytes, "%i"; "-1" when unknown
extern const wxEventType EVT_OI_PROGRESS;   // bytes written so far, "%i"
extern const wxEventType EVT_OI_FAILED;     // the message to show: the download could not start
extern const wxEventType EVT_OI_END;        // "END": the installer file is closed
// "": a web page came where the installer (or its rest) should be, most
// likely a network's sign-in page; nothing of it was written, and no file is
// left.
extern const wxEventType EVT_OI_SIGN_IN_PAGE;
// What the download waits for while the count cannot move: "RETRY <s>", the
// next attempt starts in s seconds ("RETRY 0": it is starting); "QUIET <s>",
// nothing has arrived for s seconds; "" once bytes arrive again.
extern const wxEventType EVT_OI_STATUS;

// Queues a copy that owns its own payload, so the sender may reuse or drop
// its event at once; safe from any thread. Does nothing for a null target.
void PostToWindow(wxEvtHandler* target, const wxCommandEvent& event);
