#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

enum class RunMode
{
    INTERACTIVE, // boxes, the device prompt, exit status 0 (but for an invalid line)
    PASSIVE,     // the progress window only; the exit status tells
    QUIET,       // no window at all; the exit status tells
};

// The switches' spelling: "/quiet" or "-quiet" in any case on Windows,
// "--quiet" on other systems.
enum class SwitchStyle
{
    WINDOWS,
    POSIX,
};

// A text that a line asks for in place of a run.
enum class Asked
{
    RUN,
    VERSION, // --version, /version
    HELP,    // --help, /?
};

struct CommandLine
{
    bool valid = true;
    std::string error; // why not, for the log
    RunMode mode = RunMode::INTERACTIVE;
    bool developer = false;
    std::string logPath;                     // empty: no log
    std::vector<std::string> installerArgs;  // after "--", for the installer
    // "/retry SECONDS": how long a broken download goes on without progress,
    // instead of the build's bound for the run's kind.
    std::optional<int> retrySeconds;
    // "/layout DIR": the verified release, its signature and the device list
    // written into DIR instead of an installation; empty: none.
    std::string layoutDir;
    // "/source DIR": the installer taken from DIR's layout when it is good
    // enough; empty: downloaded.
    std::string sourceDir;
    Asked asked = Asked::RUN;                // a text instead: the switch stands alone
};

// The most /retry takes: a day.
constexpr int MAX_RETRY_SECONDS = 86400;

// args without the program's name, UTF-8. "-developer" counts as the first
// argument only. Without a switch of ours or arguments after "--" nothing
// else is looked at; with either, every argument before "--" must be a
// switch of ours (an unknown one, a repeated one, quiet with passive, a
// missing FILE, DIR or SECONDS, one that looks like a switch, SECONDS that
// are not a whole number from 1 to MAX_RETRY_SECONDS, layout with source or
// with installer arguments, or installer arguments without quiet or passive
// make the line invalid). An invalid line still tells whether quiet was
// asked for, so that it shows no window. The version and the help switches
// stand alone: with any other argument the line is invalid.
CommandLine ParseCommandLine(const std::vector<std::string>& args, SwitchStyle style);

// How long the run's broken download goes on without progress: /retry's,
// else the bound of a run with a window and boxes (interactive), else an
// unattended run's.
std::chrono::seconds RetryBudgetOf(const CommandLine& line, std::chrono::seconds interactive,
                                   std::chrono::seconds unattended);

// The switches as this platform spells them, for the usage text.
std::string CommandLineUsage(SwitchStyle style);

#ifdef _WIN32
constexpr SwitchStyle PLATFORM_SWITCHES = SwitchStyle::WINDOWS;
#else
constexpr SwitchStyle PLATFORM_SWITCHES = SwitchStyle::POSIX;
#endif
