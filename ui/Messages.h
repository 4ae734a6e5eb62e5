#pragma once

// Every text the program shows, exactly as users see it in English. Each
// string literal here is a text to translate: the build extracts them all
// for the catalogs of res/po (see res/po/README.md), so a new text is a line
// here and an entry in each .po file (a text with printf placeholders is
// taken for a format string, whose placeholders every catalog must keep).
// They reach the screen in the user's language through ShowMessageBox, which
// translates, or wxGetTranslation. Texts that stay English (logs) belong
// elsewhere.
namespace msg {

// A text with a count in it, in its English singular and plural: each
// catalog has as many forms as its language needs (one for Japanese, three
// for Polish), looked up with Translate(text, count) of ui/Translations.h.
// The build takes the pair from the call of Plural.
struct PluralText
{
    const char* singular;
    const char* plural;
};
constexpr PluralText Plural(const char* singular, const char* plural)
{
    return {singular, plural};
}

constexpr const char* WARNING = "Warning";
constexpr const char* CONFIRM = "Confirm";

constexpr const char* SERVER_PROBLEMS =
    "Problems with the server connection. Please check your internet connection and run the installer again.";
constexpr const char* CONNECT_DEVICE = "Please connect the Reruruv and run the installer again.";
constexpr const char* NO_NEW_VERSION = "New version for download is not yet available.";
constexpr const char* SIGN_IN_FIRST =
    "This network wants you to sign in first (a hotel, airport or guest network?). Open a web page in your "
    "browser, sign in, then run the installer again.";
constexpr const char* DOWNLOAD_NOT_STARTED =
    "The download of the Reruruv driver could not be started.\nPlease close other programs and run the installer again.";
constexpr const char* INCOMPLETE =
    "Reruruv driver wasn't downloaded completely.\nProbably there was a internet connection problem ";
constexpr const char* NOT_STARTED = "Reruruv driver installer could not be started.\nPlease run the installer again.";
constexpr const char* NOT_VERIFIED =
    "Reruruv driver could not be verified and was not started.\nPlease run the installer again.";
constexpr const char* DOWNLOAD_FAILED = "There was a problem while trying to download latest Reruruv driver.\n"
                                        "Please check your internet connection and run the installer again.";
// The download's file: no space left on its disk (or the quota spent), and
// any other error writing it.
constexpr const char* DISK_FULL = "There is not enough free disk space to download the Reruruv driver. Free some "
                                  "space and run the installer again.";
constexpr const char* NOT_WRITTEN = "Reruruv driver could not be written to the disk.\nPlease run the installer again.";

// The buttons of the boxes, where the toolkit does not draw them in the
// user's language itself.
constexpr const char* OK_BUTTON = "OK";
constexpr const char* CANCEL_BUTTON = "Cancel";

constexpr const char* INVALID_COMMAND_LINE = "The command line is not valid.";
constexpr const char* LOG_NOT_WRITABLE = "The log file could not be written.";
// The line under the bar while it cannot move; %d is a number of seconds.
constexpr PluralText RETRY_COUNTDOWN =
    Plural("Connection lost. Trying again in %d s.", "Connection lost. Trying again in %d s.");
constexpr const char* RETRY_NOW = "Connection lost. Trying again now...";
constexpr PluralText NOTHING_ARRIVED =
    Plural("Nothing has arrived for %d s. Still trying...", "Nothing has arrived for %d s. Still trying...");
// TRANSLATORS: the line under the bar when a download goes on from what an
// earlier run got of it: megabytes as whole megabytes, the decimal separator,
// tenths ("Resuming from 160.0 MB"), as in the figures. Keep the two %s in
// this order.
constexpr const char* RESUMING = "Resuming from %s.%s MB";

constexpr const char* TITLE = "Reruruv Driver Installer";
constexpr const char* HEADING = "Downloading Reruruv Driver (incl. 198 recognition languages)...";
// TRANSLATORS: megabytes received and expected, each as whole megabytes, the
// decimal separator, tenths ("0.5 / 12.0 MB"). Keep the four %s in this order.
constexpr const char* SIZE_LABEL = "%s.%s / %s.%s MB";

} // namespace msg
