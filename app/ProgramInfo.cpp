/*
 * Builds the program's descriptions of itself out of the build settings, the exit statuses and the
 * usage line. SettingsLine packs the settings into one line for the log, VersionText spreads them
 * over several, and HelpText ends with VersionText. Nothing is cached here: each call decodes the
 * public keys and asks for the settings again.
 */
#include "app/ProgramInfo.h"

#include "app/BuildSettings.h"
#include "app/ExitCodes.h"
#include "release/Signature.h"

#include <algorithm>

namespace {

std::string ServerUrl()
{
    const ServerEndpoint server = UpdateServer();
    return "http://" + server.host + ":" + std::to_string(server.port);
}

// Fills up to width but adds at least one space, so a column never runs into the next: "1639"
// becomes 8 characters wide at width 8, while a 17-character name at width 17 becomes 18.
std::string Padded(std::string text, size_t width)
{
    text.resize(std::max(width, text.size() + 1), ' ');
    return text;
}

} // namespace

std::string SettingsLine()
{
    std::string ids;
    // The comma goes before each id but the first, without a space, as in "A,B".
    for (const PublicKey& key : DecodePublicKeys(InstallerPublicKeyLines()))
        ids += (ids.empty() ? "" : ",") + KeyIdText(key);
    return "update server " + ServerUrl() + ", key id " + ids + ", version floor " + MinimumInstallerVersion() +
           ", time-out " + std::to_string(UpdateServer().http.timeoutSeconds) + " s";
}

std::string VersionText()
{
    const std::vector<PublicKey> keys = DecodePublicKeys(InstallerPublicKeyLines());
    std::string ids;
    // The order of the keys carries their meaning: the first is marked current, any after it next,
    // so two give "A (current), B (next)".
    for (size_t i = 0; i < keys.size(); ++i)
        ids += (i ? ", " : "") + KeyIdText(keys[i]) + (i ? " (next)" : " (current)");
    return "OnlineInstaller " + ProgramVersion() + "\n" +
           "update server:  " + ServerUrl() + "\n" +
           "key ids:        " + ids + "\n" +
           "version floor:  " + MinimumInstallerVersion() + "\n" +
           "time-out:       " + std::to_string(UpdateServer().http.timeoutSeconds) + " s\n" +
           "retry budget:   " + std::to_string(DownloadRetryBudget().count()) + " s unattended, " +
           std::to_string(InteractiveRetryBudget().count()) + " s with the window and boxes\n";
}

std::string HelpText(SwitchStyle style)
{
    const bool windows = style == SwitchStyle::WINDOWS;
    const std::string p = windows ? "/" : "--";
    const std::string program = windows ? "OnlineInstaller.exe" : "OnlineInstaller";
    // The 86400 is spelled out here and has to follow MAX_RETRY_SECONDS by hand.
    const std::pair<std::string, const char*> switches[] = {
        {"-developer", "developer builds (only as the first argument)"},
        {p + "quiet", "no window, no box, no prompt; the exit status says how the run ended"},
        {p + "passive", "the progress window only; no box, no prompt"},
        {p + "log FILE", "a UTF-8 log of every step (a new file, or one of this user's)"},
        {p + "retry SECONDS", "how long a broken download goes on without progress (1 to 86400)"},
        {p + "layout DIR", "download and verify the release into DIR for other PCs; no device needed"},
        {p + "source DIR", "take the installer from DIR's layout when it is as good as the server's"},
        {"-- ARGUMENTS", "for the driver installer, in a quiet or passive run, which waits for it"},
        {p + "version", "this build's version and settings"},
        {windows ? "/?" : "--help", "this text"},
    };
    std::string text = "Usage: " + CommandLineUsage(style) + "\n       " + program + " " + p + "version | " +
                       (windows ? "/?" : "--help") + "\n\n" +
                       "Checks that a supported Reruruv is attached, downloads the current driver installer from\n"
                       "the update server, verifies its signature and starts it.\n\n";
    for (const auto& [name, what] : switches)
        text += "  " + Padded(name, 17) + what + "\n";
    text += "\nExit status of a quiet or passive run: the installer's own once it ran, else one of these (an\n"
            "interactive run exits 0 once it has told the user):\n";
    // Walks the enum by number, which needs its values to stay consecutive and LAYOUT_NOT_WRITTEN
    // to stay last; an outcome added behind it would be missing from the list. The two installer
    // outcomes come before the start and are left out.
    for (int at = static_cast<int>(RunOutcome::INVALID_COMMAND_LINE);
         at <= static_cast<int>(RunOutcome::LAYOUT_NOT_WRITTEN); ++at) {
        const RunOutcome outcome = static_cast<RunOutcome>(at);
        // Skips LAYOUT_WRITTEN, the one outcome in this range whose status is 0.
        if (ExitCodeOf(outcome) == 0)
            continue;
        text += "  " + Padded(std::to_string(ExitCodeOf(outcome)), 8) + OutcomeName(outcome) + "\n";
    }
    return text + "\n" + VersionText();
}
