#pragma once

#include "app/ExitCodes.h"

#include <optional>
#include <string>

struct DownloadResult;

// Every way a run ends. Its row in the one table (RunEnd.cpp) says what the
// user is shown, the outcome (which gives the exit status and the log's name
// for it, ExitCodes.h) and the log's reason.
enum class RunEnd
{
    INSTALLER_EXITED,     // a quiet or passive run waited for the installer
    INSTALLER_RUNNING,    // an interactive run started it
    INSTALLER_NOT_WAITED, // started, but it could not be waited for
    INVALID_COMMAND_LINE,
    LOG_NOT_WRITABLE,
    NO_PRIVATE_DIRECTORY,
    NO_DEVICE,
    NO_DEVICE_LIST,
    DEVICE_LIST_PAGE,
    NO_LOOKUP_ANSWER,
    LOOKUP_PAGE,
    NO_RELEASE,
    RELEASE_REFUSED,
    NO_THREAD,
    NO_MEMORY,
    DOWNLOAD_FAILED,
    INSTALLER_PAGE,
    INCOMPLETE,
    DISK_FULL,
    NOT_WRITTEN,
    NOT_VERIFIED,
    NOT_STARTED,
    NO_DISPLAY, // a run with windows whose toolkit found no display
    LAYOUT_WRITTEN,
    LAYOUT_NOT_WRITTEN,
    LAYOUT_DISK_FULL,
    CANCELLED,  // last: the table test walks up to it
};

struct RunEndRow
{
    enum class Show
    {
        NOTHING,
        BOX,   // a box with message
        USAGE, // a box with message and the command line's syntax
    };
    RunEnd end;
    RunOutcome outcome;
    Show show;
    const char* message; // a text of ui/Messages.h; null when nothing is shown
    const char* reason;  // after the outcome's name in the log; "" for none
    const char* toDo;    // what to do about it, last on the line; "" for a run that did its work
};

const RunEndRow& RowOf(RunEnd end);

// "<outcome's name>: <reason>, <detail>; what to do: <to do>", the parts that
// are there: the log's line, and what a run without boxes says on stderr.
std::string LogLineOf(RunEnd end, const std::string& detail);

// How a download that did not end whole ends the run, and what the log adds
// (the installer file's path for a disk error); none for a whole one, which
// the completion judges.
struct DownloadEnd
{
    RunEnd end;
    std::string detail;
};
std::optional<DownloadEnd> EndOfDownload(const DownloadResult& result, const std::string& filePath);
