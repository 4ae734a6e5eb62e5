#pragma once

#include <functional>
#include <string>
#include <vector>

// One message box as the test build of the program reports it.
struct MessageBoxSeen
{
    std::string caption;
    std::string text; // line breaks as "\n"
};

// How the test answers a message box: the key pressed on it.
enum class Answer
{
    OK,     // Return
    CANCEL, // Escape
};

struct ProgramRunOptions
{
    // Another build of the program than this build's OnlineInstaller.
    std::string executable;
    std::vector<std::string> args;
    std::string tempDir;                    // TMPDIR of the program
    // Where the fake USB bus and the run's own files go instead of tempDir,
    // for a test that renames tempDir while the program runs.
    std::string harnessDir;
    std::vector<std::string> usbDevices;    // umockdev records
    // Instead of usbDevices: the root of this process's own umockdev testbed,
    // so the test can attach devices while the program runs.
    std::string liveTestbedDir;
    std::function<Answer(const MessageBoxSeen&, int index)> answer = [](const MessageBoxSeen&, int) {
        return Answer::OK;
    };
    // Called about every 50 ms while the program runs; false stops calling it.
    std::function<bool()> whileRunning;
    // Told the process group of the program (and of the wrapper it runs
    // under) once it is started: the test may signal it.
    std::function<void(int processGroup)> started;
    int timeoutSeconds = 60;
    // When not empty, the program runs under prlimit --as with this limit,
    // as a 32-bit Windows process would (at most 3 GiB of address space).
    std::string addressSpaceLimit;
    // When not empty, the program runs under this command: its words, then
    // the program's own command line.
    std::vector<std::string> wrapper;
    // Variables taken out of the program's environment, and NAME=VALUE
    // entries put in (in place of inherited ones of those names). The
    // language variables of the test's own environment are never passed on,
    // so a run is in English unless environment says otherwise. Nor is
    // XDG_CACHE_HOME: the program's cache is a directory of this run's own
    // in tempDir unless environment names one.
    std::vector<std::string> unsetEnvironment;
    std::vector<std::string> environment;
};

struct ProgramRunResult
{
    int exitStatus = -1;   // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, if any
    bool timedOut = false; // killed by the test after timeoutSeconds
    std::vector<MessageBoxSeen> boxes;
    std::string stderrText;
    std::string stdoutText;
};

// Runs the real OnlineInstaller of this build on the current display, with a
// fake USB bus holding exactly the given devices.
ProgramRunResult RunProgram(const ProgramRunOptions& options);

// "" while a window manager runs on the display; otherwise what a test that
// needed one says in its failure. Answering message boxes and closing windows
// from outside both go through it.
std::string WindowManagerMissing();

// The id of a window with exactly this title on screen; "" when there is none.
std::string VisibleWindowTitled(const std::string& title);

// Whether the progress window is on screen.
bool ProgressWindowVisible();

// A whileRunning step that closes the progress window through the window
// manager once it has been up a moment (so the worker is posting); sets
// closed when it did.
std::function<bool()> CloseProgressWindowOnceShown(bool& closed);

// The per-user directory the program uses under a given TMPDIR.
std::string UserDirectoryUnder(const std::string& tempDir);
// The run directories in a per-user directory, sorted: one for each run that
// goes on, or that started its installer, until the next run removes it.
std::vector<std::string> RunDirectoriesIn(const std::string& userDirectory);
// The directories of runs that could not use the per-user directory, in a
// directory they went to instead (TMPDIR, the runtime or the cache
// directory), sorted.
std::vector<std::string> OwnRunDirectoriesIn(const std::string& base);
// The installer file of the one run directory under a given TMPDIR, as it is
// now; when there is none or more than one, a path that does not exist and
// says so.
std::string InstallerPathUnder(const std::string& tempDir);
