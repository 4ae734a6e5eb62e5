#pragma once

// How a run ended, and the exit status that says so in quiet and passive
// runs (an interactive run exits 0, unless its command line was not one). A
// started installer's own exit status passes through instead. The table in
// docs/administrators.md lists them.
enum class RunOutcome
{
    INSTALLER_EXITED,     // the installer's own exit status passes through
    INSTALLER_RUNNING,    // started and not waited for (interactive runs)
    INVALID_COMMAND_LINE,
    LOG_NOT_WRITABLE,
    NO_DEVICE,
    SERVER_UNUSABLE,      // unreachable, or its answer unusable
    NO_RELEASE,
    DOWNLOAD_FAILED,
    INCOMPLETE,
    NOT_VERIFIED,         // the file, or the release metadata before the download
    NOT_STARTED,          // the installer could not be written or started (or had nowhere safe to go)
    CANCELLED,            // the progress window was closed
    FAILED,               // anything else
    DISK_FULL,            // no space left for the download (or the quota spent)
    LAYOUT_WRITTEN,       // a /layout run wrote its folder
    LAYOUT_NOT_WRITTEN,   // a /layout run could not write its folder; last: the help text walks up to it
};

#ifdef _WIN32
// Win32 error codes where one names the outcome: deployment consoles show
// their system texts.
constexpr int EXIT_INVALID_COMMAND_LINE = 1639; // ERROR_INVALID_COMMAND_LINE
constexpr int EXIT_LOG_NOT_WRITABLE = 1622;     // ERROR_INSTALL_LOG_FAILURE
constexpr int EXIT_NO_DEVICE = 1167;            // ERROR_DEVICE_NOT_CONNECTED
constexpr int EXIT_SERVER_UNUSABLE = 1612;      // ERROR_INSTALL_SOURCE_ABSENT
constexpr int EXIT_NO_RELEASE = 1168;           // ERROR_NOT_FOUND
constexpr int EXIT_DOWNLOAD_FAILED = 59;        // ERROR_UNEXP_NET_ERR
constexpr int EXIT_INCOMPLETE = 38;             // ERROR_HANDLE_EOF
constexpr int EXIT_NOT_VERIFIED = 577;          // ERROR_INVALID_IMAGE_HASH
constexpr int EXIT_NOT_STARTED = 1619;          // ERROR_INSTALL_PACKAGE_OPEN_FAILED
constexpr int EXIT_CANCELLED = 1602;            // ERROR_INSTALL_USEREXIT
constexpr int EXIT_FAILED = 1603;               // ERROR_INSTALL_FAILURE
constexpr int EXIT_DISK_FULL = 112;             // ERROR_DISK_FULL
constexpr int EXIT_LAYOUT_NOT_WRITTEN = 82;     // ERROR_CANNOT_MAKE
#else
// One block below 126 (the shell's own codes), clear of the 0, 1 and 2 that
// installers and tools use most.
constexpr int EXIT_INVALID_COMMAND_LINE = 101;
constexpr int EXIT_LOG_NOT_WRITABLE = 102;
constexpr int EXIT_NO_DEVICE = 103;
constexpr int EXIT_SERVER_UNUSABLE = 104;
constexpr int EXIT_NO_RELEASE = 105;
constexpr int EXIT_DOWNLOAD_FAILED = 106;
constexpr int EXIT_INCOMPLETE = 107;
constexpr int EXIT_NOT_VERIFIED = 108;
constexpr int EXIT_NOT_STARTED = 109;
constexpr int EXIT_CANCELLED = 110;
constexpr int EXIT_FAILED = 111;
constexpr int EXIT_DISK_FULL = 112;
constexpr int EXIT_LAYOUT_NOT_WRITTEN = 113;
#endif

// The exit status of an outcome; installerStatus for INSTALLER_EXITED, 0
// for INSTALLER_RUNNING.
constexpr int ExitCodeOf(RunOutcome outcome, int installerStatus = 0)
{
    switch (outcome) {
    case RunOutcome::INSTALLER_EXITED:
        return installerStatus;
    case RunOutcome::INSTALLER_RUNNING:
        return 0;
    case RunOutcome::INVALID_COMMAND_LINE:
        return EXIT_INVALID_COMMAND_LINE;
    case RunOutcome::LOG_NOT_WRITABLE:
        return EXIT_LOG_NOT_WRITABLE;
    case RunOutcome::NO_DEVICE:
        return EXIT_NO_DEVICE;
    case RunOutcome::SERVER_UNUSABLE:
        return EXIT_SERVER_UNUSABLE;
    case RunOutcome::NO_RELEASE:
        return EXIT_NO_RELEASE;
    case RunOutcome::DOWNLOAD_FAILED:
        return EXIT_DOWNLOAD_FAILED;
    case RunOutcome::INCOMPLETE:
        return EXIT_INCOMPLETE;
    case RunOutcome::NOT_VERIFIED:
        return EXIT_NOT_VERIFIED;
    case RunOutcome::NOT_STARTED:
        return EXIT_NOT_STARTED;
    case RunOutcome::CANCELLED:
        return EXIT_CANCELLED;
    case RunOutcome::DISK_FULL:
        return EXIT_DISK_FULL;
    case RunOutcome::LAYOUT_WRITTEN:
        return 0;
    case RunOutcome::LAYOUT_NOT_WRITTEN:
        return EXIT_LAYOUT_NOT_WRITTEN;
    case RunOutcome::FAILED:
        break;
    }
    return EXIT_FAILED;
}

// The outcome's name in the log: stable English, for people and scripts.
constexpr const char* OutcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::INSTALLER_EXITED:
        return "installer exited";
    case RunOutcome::INSTALLER_RUNNING:
        return "installer started";
    case RunOutcome::INVALID_COMMAND_LINE:
        return "invalid command line";
    case RunOutcome::LOG_NOT_WRITABLE:
        return "log not writable";
    case RunOutcome::NO_DEVICE:
        return "no supported device";
    case RunOutcome::SERVER_UNUSABLE:
        return "update server unreachable or its answer unusable";
    case RunOutcome::NO_RELEASE:
        return "no release available";
    case RunOutcome::DOWNLOAD_FAILED:
        return "download failed";
    case RunOutcome::INCOMPLETE:
        return "download incomplete";
    case RunOutcome::NOT_VERIFIED:
        return "not verified";
    case RunOutcome::NOT_STARTED:
        return "installer could not be started";
    case RunOutcome::CANCELLED:
        return "cancelled by the user";
    case RunOutcome::DISK_FULL:
        return "not enough disk space";
    case RunOutcome::LAYOUT_WRITTEN:
        return "layout written";
    case RunOutcome::LAYOUT_NOT_WRITTEN:
        return "layout not written";
    case RunOutcome::FAILED:
        break;
    }
    return "failed";
}
