/*
 * A table of message boxes that the gallery walks from top to bottom, showing each row through
 * ShowMessageBox.
 */
#pragma once

#include "ui/Messages.h"

#include <wx/defs.h>

// Every box the program shows, in English, with its caption and buttons.
struct ShownBox
{
    const char* message;
    const char* caption;
    long style;
};

// Order matters to the gallery, which names pictures by position: the third row is box-03, and a
// row inserted above it makes it box-04.
inline const ShownBox EVERY_BOX[] = {
    {msg::SERVER_PROBLEMS, msg::WARNING, wxOK},
    {msg::CONNECT_DEVICE, msg::CONFIRM, wxOK | wxCANCEL},
    {msg::NO_NEW_VERSION, msg::WARNING, wxOK},
    {msg::SIGN_IN_FIRST, msg::WARNING, wxOK},
    {msg::DOWNLOAD_NOT_STARTED, msg::WARNING, wxOK},
    {msg::INCOMPLETE, msg::WARNING, wxOK},
    {msg::NOT_STARTED, msg::WARNING, wxOK},
    {msg::NOT_VERIFIED, msg::WARNING, wxOK},
    {msg::DOWNLOAD_FAILED, msg::WARNING, wxOK},
    {msg::INVALID_COMMAND_LINE, msg::WARNING, wxOK},
    {msg::LOG_NOT_WRITABLE, msg::WARNING, wxOK},
};
