// The unattended switches as a table, and the quoting that hands the
// installer its arguments on Windows.
#include "app/CommandLine.h"
#include "install/WindowsArguments.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// Rows fill the fields by position and may stop early, leaving the rest at their defaults. A row
// that sets a late field has to write out those before it, as the --version rows do with false, ""
// and {}. New fields therefore belong at the end.
struct LineCase
{
    SwitchStyle style;
    Args args;
    bool valid;
    RunMode mode;
    bool developer = false;
    std::string log = "";
    Args installerArgs = {};
    Asked asked = Asked::RUN;
};

// Gives the failure text a word instead of a number. What is neither VERSION nor HELP reads as
// "run", so a new value needs its own word here, or the comparison by name could not tell it from
// RUN.
const char* Name(Asked asked)
{
    return asked == Asked::VERSION ? "version" : asked == Asked::HELP ? "help" : "run";
}

// As above, the last word stands for all other values, here "interactive".
const char* Name(RunMode mode)
{
    return mode == RunMode::QUIET ? "quiet" : mode == RunMode::PASSIVE ? "passive" : "interactive";
}

// The brackets keep the borders between arguments visible: {"a b"} gives [a b], {"a", "b"} gives
// [a][b] and an empty argument gives []. The installer's arguments are compared in this form too.
std::string Show(const Args& args)
{
    std::string text;
    for (const std::string& arg : args)
        text += "[" + arg + "]";
    return text;
}

TEST(CommandLine, SwitchesAreReadStrictlyOnceOneIsGiven)
{
    constexpr SwitchStyle P = SwitchStyle::POSIX, W = SwitchStyle::WINDOWS;
    constexpr RunMode I = RunMode::INTERACTIVE, Q = RunMode::QUIET, S = RunMode::PASSIVE;
    // The other fields are checked on invalid lines as well, since the caller still needs the mode
    // and the log. In {"--quiet", "--log", "--", "x"} the "--" is not taken as the log's path: it
    // still ends the switches, and x goes to the installer. Of two modes the first stays, of two
    // logs the last. A text asked for together with anything else is not given, so asked remains
    // RUN.
    const LineCase cases[] = {
        // Without a switch of ours only a first "-developer" is looked at.
        {P, {}, true, I},
        {P, {"-developer"}, true, I, true},
        {P, {"whatever", "-developer"}, true, I},
        {P, {"--QUIET", "/quiet", "--"}, true, I},
        {P, {"--display=:99", "--sync", "--class", "X"}, true, I},
        {W, {"--quiet", "/developer"}, true, I},
        // Arguments for the installer ask for an unattended run as a switch does.
        {P, {"--", "--unattended"}, false, I, false, "", {"--unattended"}},
        {P, {"--", "--quiet"}, false, I, false, "", {"--quiet"}},
        {P, {"-developer", "--", "x"}, false, I, true, "", {"x"}},
        {P, {"whatever", "--", "x"}, false, I, false, "", {"x"}},
        {W, {"--", "/S"}, false, I, false, "", {"/S"}},
        // The switches.
        {P, {"--quiet"}, true, Q},
        {P, {"-developer", "--passive", "--log", "/tmp/a b.log"}, true, S, true, "/tmp/a b.log"},
        {P, {"--log", "run.log", "--quiet", "--", "/S", "--quiet", "--"}, true, Q, false, "run.log", {"/S", "--quiet", "--"}},
        {P, {"--log", "run.log"}, true, I, false, "run.log"},
        {W, {"/quiet"}, true, Q},
        {W, {"-QUIET"}, true, Q},
        {W, {"/Passive", "-LoG", "C:\\Logs\\r.log"}, true, S, false, "C:\\Logs\\r.log"},
        {W, {"-developer", "/quiet", "--", "/S", "/v\"/qn\""}, true, Q, true, "", {"/S", "/v\"/qn\""}},
        // Read strictly: an invalid line still tells a quiet run.
        {P, {"--quiet", "--bogus"}, false, Q},
        {P, {"--bogus", "--quiet"}, false, Q},
        {P, {"--quiet", "-developer"}, false, Q},
        {P, {"--quiet", "/S"}, false, Q},
        {P, {"--quiet", "--log"}, false, Q},
        {P, {"--quiet", "--log", ""}, false, Q},
        {P, {"--quiet", "--log", "--", "x"}, false, Q, false, "", {"x"}},
        {P, {"--log", "--quiet"}, false, Q},
        {P, {"--quiet", "--passive"}, false, Q},
        {P, {"--quiet", "--quiet"}, false, Q},
        {P, {"--passive", "--log", "a", "--log", "b"}, false, S, false, "b"},
        {P, {"--log", "a", "--", "/S"}, false, I, false, "a", {"/S"}},
        {W, {"/quiet", "/log"}, false, Q},
        {W, {"/passive", "/x"}, false, S},
        {W, {"/passive", "--quiet"}, false, S},
        // A switch's value is never a switch, ours or the toolkit's.
        {P, {"--passive", "--log", "--display=:99"}, false, S},
        {P, {"--quiet", "--log", "-developer"}, false, Q},
        {P, {"--quiet", "--log", "-"}, false, Q},
        {P, {"--quiet", "--log", "./-run.log"}, true, Q, false, "./-run.log"},
        {W, {"/quiet", "/log", "-run.log"}, false, Q},
        {W, {"/quiet", "/log", "/tmp/run.log"}, false, Q},
        {W, {"/quiet", "/log", ".\\-run.log"}, true, Q, false, ".\\-run.log"},
        // The toolkit's options are unknown arguments here; none reaches it.
        {P, {"--passive", "--display=:99"}, false, S},
        {P, {"--passive", "--display", ":99"}, false, S},
        {P, {"--quiet", "--sync"}, false, Q},
        {P, {"--passive", "--class", "X", "--name", "Y"}, false, S},
        {P, {"--passive", "--gtk-module", "m", "--g-fatal-warnings", "--screen", "1"}, false, S},
        // A text in place of a run, asked for alone.
        {P, {"--version"}, true, I, false, "", {}, Asked::VERSION},
        {P, {"--help"}, true, I, false, "", {}, Asked::HELP},
        {W, {"/version"}, true, I, false, "", {}, Asked::VERSION},
        {W, {"-Version"}, true, I, false, "", {}, Asked::VERSION},
        {W, {"/?"}, true, I, false, "", {}, Asked::HELP},
        {W, {"-?"}, true, I, false, "", {}, Asked::HELP},
        {W, {"/HELP"}, true, I, false, "", {}, Asked::HELP},
        {P, {"/?"}, true, I},
        {P, {"-version"}, true, I},
        {P, {"--version", "--quiet"}, false, Q},
        {P, {"--quiet", "--help"}, false, Q},
        {P, {"-developer", "--version"}, false, I, true},
        {P, {"--help", "--help"}, false, I},
        {P, {"--version", "--help"}, false, I},
        {P, {"--help", "--"}, false, I},
        {W, {"/?", "/log", "x.log"}, false, I, false, "x.log"},
        {W, {"/passive", "/version"}, false, S},
    };
    for (const LineCase& c : cases) {
        const CommandLine line = ParseCommandLine(c.args, c.style);
        const std::string name = (c.style == W ? "windows " : "posix ") + Show(c.args);
        EXPECT_EQ(line.valid, c.valid) << name << ": " << line.error;
        // An error text and an invalid line go together: neither may occur without the other.
        EXPECT_EQ(line.valid, line.error.empty()) << name;
        EXPECT_STREQ(Name(line.mode), Name(c.mode)) << name;
        EXPECT_EQ(line.developer, c.developer) << name;
        EXPECT_EQ(line.logPath, c.log) << name;
        EXPECT_EQ(Show(line.installerArgs), Show(c.installerArgs)) << name;
        EXPECT_STREQ(Name(line.asked), Name(c.asked)) << name;
    }
}

// The switches that take a value besides /log: the retry bound in whole
// seconds, a layout's or a source's folder; each once, with its value, and
// a layout neither from a source nor with installer arguments. The bound a
// run then keeps follows from the line.
TEST(CommandLine, RetryLayoutAndSourceTakeTheirValues)
{
    constexpr SwitchStyle P = SwitchStyle::POSIX, W = SwitchStyle::WINDOWS;
    constexpr RunMode I = RunMode::INTERACTIVE, Q = RunMode::QUIET, S = RunMode::PASSIVE;
    // As in LineCase, the trailing fields have defaults, but the budget must be given in each row
    // because it depends on the mode even without --retry.
    struct ValueCase
    {
        SwitchStyle style;
        Args args;
        bool valid;
        RunMode mode;
        int budget; // seconds, with 1800 interactive and 300 unattended built in
        std::string layout = "";
        std::string source = "";
    };
    // The bound is a plain number from 1 to 86400: a leading zero, sign, space or exponent is
    // refused, and so is a number too long for an integer. A refused value leaves the bound of the
    // mode, so "--quiet --retry 86401" gives 300. A repeated switch makes the line invalid but its
    // last value is kept, hence 6 after 5 and 6. In {"--retry", "--quiet"} the second word is not
    // used up as the value and still sets the mode.
    const ValueCase cases[] = {
        {P, {}, true, I, 1800},
        {P, {"--quiet"}, true, Q, 300},
        {P, {"--passive"}, true, S, 300},
        {P, {"--quiet", "--retry", "60"}, true, Q, 60},
        {P, {"--retry", "1"}, true, I, 1},
        {W, {"/Retry", "86400", "/passive"}, true, S, 86400},
        {P, {"--quiet", "--retry", "86401"}, false, Q, 300},
        {P, {"--quiet", "--retry", "0"}, false, Q, 300},
        {P, {"--quiet", "--retry", "060"}, false, Q, 300},
        {P, {"--quiet", "--retry", "-5"}, false, Q, 300},
        {P, {"--quiet", "--retry", "1e3"}, false, Q, 300},
        {P, {"--quiet", "--retry", " 60"}, false, Q, 300},
        {P, {"--quiet", "--retry", "99999999999999999999"}, false, Q, 300},
        {P, {"--quiet", "--retry"}, false, Q, 300},
        {P, {"--retry", "--quiet"}, false, Q, 300},
        {P, {"--quiet", "--retry", "5", "--retry", "6"}, false, Q, 6},
        {P, {"--quiet", "--layout", "/srv/share"}, true, Q, 300, "/srv/share"},
        {W, {"/layout", "\\\\fs\\sw", "/log", "l.txt"}, true, I, 1800, "\\\\fs\\sw"},
        {P, {"--quiet", "--layout"}, false, Q, 300},
        {P, {"--quiet", "--layout", ""}, false, Q, 300},
        {P, {"--quiet", "--layout", "a", "--layout", "b"}, false, Q, 300, "b"},
        {P, {"--quiet", "--layout", "d", "--", "/S"}, false, Q, 300, "d"},
        {P, {"--layout", "d", "--source", "e"}, false, I, 1800, "d", "e"},
        {P, {"--passive", "--source", "/mnt/r", "--", "--unattended"}, true, S, 300, "", "/mnt/r"},
        {W, {"-SOURCE", "S:\\reruruv"}, true, I, 1800, "", "S:\\reruruv"},
        {P, {"--source", "--quiet"}, false, Q, 300},
    };
    for (const ValueCase& c : cases) {
        const CommandLine line = ParseCommandLine(c.args, c.style);
        const std::string name = (c.style == W ? "windows " : "posix ") + Show(c.args);
        EXPECT_EQ(line.valid, c.valid) << name << ": " << line.error;
        EXPECT_EQ(line.valid, line.error.empty()) << name;
        EXPECT_STREQ(Name(line.mode), Name(c.mode)) << name;
        // The two built-in bounds are passed in, so the table does not depend on the values the
        // program uses. An interactive line without --retry gets the first, a quiet or passive one
        // the second.
        EXPECT_EQ(RetryBudgetOf(line, std::chrono::seconds(1800), std::chrono::seconds(300)).count(), c.budget) << name;
        EXPECT_EQ(line.layoutDir, c.layout) << name;
        EXPECT_EQ(line.sourceDir, c.source) << name;
    }
}

// The expected strings are what must stand on the command line for the receiving program to split
// it back into the same arguments.
TEST(CommandLine, WindowsArgumentsAreQuotedAsCommandLineToArgvWSplitsThem)
{
    const std::pair<Args, std::string> cases[] = {
        {{}, ""},
        {{"/S"}, "/S"},
        {{"/S", "/D=C:\\Program Files\\Reruruv"}, "/S \"/D=C:\\Program Files\\Reruruv\""},
        {{""}, "\"\""},
        {{"a\tb"}, "\"a\tb\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"/v\"/qn\""}, "\"/v\\\"/qn\\\"\""},
        // Backslashes are literal unless a quote follows, the closing one included.
        {{"C:\\dir\\"}, "C:\\dir\\"},
        {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
        {{"a\\\"b"}, "\"a\\\\\\\"b\""},
        {{"a\\\\b c"}, "\"a\\\\b c\""},
    };
    // The arguments are joined by one space, with none at either end, so an empty list gives an
    // empty line.
    for (const auto& [args, line] : cases)
        EXPECT_EQ(JoinWindowsArguments(args), line) << Show(args);
}

} // namespace
