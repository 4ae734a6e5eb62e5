/*
 * Turns the argument list into a CommandLine in two passes. The first only asks whether the line
 * holds a switch of ours or arguments after "--"; if not, the line counts as valid unchecked. The
 * second walks the arguments before "--", lets Which name each one and the value helper fetch what
 * follows it, then checks the combinations. Errors don't stop the walk, so an invalid line still
 * carries its mode. RetryBudgetOf later reads the result, and CommandLineUsage supplies the
 * syntax.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace {

enum class Switch
{
    NONE,
    QUIET,
    PASSIVE,
    LOG,
    RETRY,
    LAYOUT,
    SOURCE,
    VERSION,
    HELP,
};

Switch Which(const std::string& arg, SwitchStyle style)
{
    std::string name;
    if (style == SwitchStyle::WINDOWS) {
        // A lone "/" or "-" is too short to name a switch.
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
            return Switch::NONE;
        name = arg.substr(1);
        // Bytes go in as unsigned char because tolower is undefined for negative values, which
        // UTF-8 bytes above 127 can be as plain char.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    } else {
        if (arg.compare(0, 2, "--") != 0)
            return Switch::NONE;
        name = arg.substr(2);
    }
    if (name == "quiet")
        return Switch::QUIET;
    if (name == "passive")
        return Switch::PASSIVE;
    if (name == "log")
        return Switch::LOG;
    if (name == "retry")
        return Switch::RETRY;
    if (name == "layout")
        return Switch::LAYOUT;
    if (name == "source")
        return Switch::SOURCE;
    if (name == "version")
        return Switch::VERSION;
    if (name == "help" || (style == SwitchStyle::WINDOWS && name == "?"))
        return Switch::HELP;
    return Switch::NONE;
}

// What could be meant as a switch, ours or another program's (a toolkit's
// --display=:1): never taken as a switch's value.
bool LooksLikeSwitch(const std::string& arg, SwitchStyle style)
{
    return !arg.empty() && (arg[0] == '-' || (style == SwitchStyle::WINDOWS && arg[0] == '/'));
}

// A whole number of seconds, 1 to MAX_RETRY_SECONDS, in plain digits.
std::optional<int> Seconds(const std::string& text)
{
    // Six digits at most keep std::stoi clear of overflow. The ban on a leading zero refuses "0"
    // as well as "060".
    if (text.empty() || text.size() > 6 || text[0] == '0' ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int seconds = std::stoi(text);
    if (seconds > MAX_RETRY_SECONDS)
        return std::nullopt;
    return seconds;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, SwitchStyle style)
{
    CommandLine line;
    size_t first = 0;
    if (!args.empty() && args[0] == "-developer") {
        line.developer = true;
        first = 1;
    }
    // Only the first "--" divides the line; a later one belongs to the installer's arguments.
    const auto end = std::find(args.begin() + static_cast<std::ptrdiff_t>(first), args.end(), "--");
    // Arguments for the installer are as much a request for an unattended
    // run as a switch is.
    const bool strict = (end != args.end() && end + 1 != args.end()) ||
                        std::any_of(args.begin() + static_cast<std::ptrdiff_t>(first), end,
                                    [style](const std::string& arg) { return Which(arg, style) != Switch::NONE; });
    // So "foo" alone gives a valid interactive run, while "foo --quiet" goes on and fails on foo
    // as unknown.
    if (!strict)
        return line;

    // Keeps the first reason only and lets parsing go on, so a later quiet switch is still seen.
    const auto fail = [&line](const std::string& why) {
        if (line.valid)
            line.error = why;
        line.valid = false;
    };
    const std::string prefix = style == SwitchStyle::WINDOWS ? "/" : "--";
    bool quiet = false, passive = false;
    const size_t count = static_cast<size_t>(end - args.begin());
    // The value after switch i, for name; none when it is missing or looks
    // like a switch. Given twice, the later one stays.
    std::vector<Switch> given;
    const auto value = [&](size_t& i, Switch which, const char* name, const char* what) -> std::optional<std::string> {
        if (std::find(given.begin(), given.end(), which) != given.end())
            fail(prefix + name + " given twice");
        given.push_back(which);
        // count stops at "--", so a value is never taken from the installer's part. On failure i
        // stays put: in "--log --quiet" the log lacks its FILE, and --quiet is read next as a
        // switch, which leaves the invalid line without a window.
        if (i + 1 >= count || args[i + 1].empty() || LooksLikeSwitch(args[i + 1], style)) {
            fail(prefix + name + " needs " + what + " (not a switch)");
            return std::nullopt;
        }
        // Steps onto the value, so the loop's own ++i passes over it.
        return args[++i];
    };
    for (size_t i = first; i < count; ++i) {
        switch (const Switch which = Which(args[i], style)) {
        case Switch::QUIET:
            if (quiet)
                fail(prefix + "quiet given twice");
            quiet = true;
            break;
        case Switch::PASSIVE:
            if (passive)
                fail(prefix + "passive given twice");
            passive = true;
            break;
        case Switch::LOG:
            if (const std::optional<std::string> file = value(i, Switch::LOG, "log", "a FILE, a path"))
                line.logPath = *file;
            break;
        case Switch::RETRY:
            if (const std::optional<std::string> text = value(i, Switch::RETRY, "retry", "SECONDS")) {
                // A refused text leaves retrySeconds empty: "86401" passes the digit test and
                // fails the upper bound.
                line.retrySeconds = Seconds(*text);
                if (!line.retrySeconds)
                    fail(prefix + "retry takes whole seconds from 1 to " + std::to_string(MAX_RETRY_SECONDS) +
                         ", not \"" + *text + "\"");
            }
            break;
        case Switch::LAYOUT:
            if (const std::optional<std::string> dir = value(i, Switch::LAYOUT, "layout", "a DIR"))
                line.layoutDir = *dir;
            break;
        case Switch::SOURCE:
            if (const std::optional<std::string> dir = value(i, Switch::SOURCE, "source", "a DIR"))
                line.sourceDir = *dir;
            break;
        case Switch::VERSION:
        case Switch::HELP:
            // Counts the whole line, so "-developer --version" and "--version --" are refused too.
            if (args.size() != 1)
                fail(args[i] + " stands alone");
            else
                line.asked = which == Switch::VERSION ? Asked::VERSION : Asked::HELP;
            break;
        case Switch::NONE:
            fail("unknown argument \"" + args[i] + "\"");
            break;
        }
    }
    if (quiet && passive)
        fail(prefix + "quiet and " + prefix + "passive together");
    // An empty string can stand for not given here because the value helper refuses empty
    // arguments.
    if (!line.layoutDir.empty() && !line.sourceDir.empty())
        fail(prefix + "layout and " + prefix + "source together");
    // With both switches given quiet wins, so that the invalid line opens no window.
    line.mode = quiet ? RunMode::QUIET : passive ? RunMode::PASSIVE : RunMode::INTERACTIVE;
    if (end != args.end()) {
        line.installerArgs.assign(end + 1, args.end());
        if (!line.layoutDir.empty())
            fail(prefix + "layout starts no installer: no arguments after --");
        else if (line.mode == RunMode::INTERACTIVE)
            fail("arguments after -- need " + prefix + "quiet or " + prefix + "passive");
    }
    return line;
}

std::chrono::seconds RetryBudgetOf(const CommandLine& line, std::chrono::seconds interactive,
                                   std::chrono::seconds unattended)
{
    if (line.retrySeconds)
        return std::chrono::seconds(*line.retrySeconds);
    // Passive counts as unattended here, though it shows a window.
    return line.mode == RunMode::INTERACTIVE ? interactive : unattended;
}

// -developer is spelled alike in both styles, since ParseCommandLine compares it exactly, case
// included, before the style matters.
std::string CommandLineUsage(SwitchStyle style)
{
    if (style == SwitchStyle::WINDOWS)
        return "OnlineInstaller.exe [-developer] [/quiet | /passive] [/log FILE] [/retry SECONDS] "
               "[/layout DIR | /source DIR] [-- installer arguments]";
    return "OnlineInstaller [-developer] [--quiet | --passive] [--log FILE] [--retry SECONDS] "
           "[--layout DIR | --source DIR] [-- installer arguments]";
}
