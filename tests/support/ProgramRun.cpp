#include "ProgramRun.h"

#include "Processes.h"
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> Environment(const ProgramRunOptions& options, const std::string& run)
{
    std::vector<std::string> dropped = {"TMPDIR",      "UMOCKDEV_DIR", "LD_PRELOAD", "LANGUAGE",
                                        "LC_ALL",      "LC_MESSAGES",  "LANG",       "XDG_CACHE_HOME"};
    dropped.insert(dropped.end(), options.unsetEnvironment.begin(), options.unsetEnvironment.end());
    for (const std::string& entry : options.environment)
        dropped.push_back(entry.substr(0, entry.find('=')));
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string name(*entry, std::strcspn(*entry, "="));
        if (std::find(dropped.begin(), dropped.end(), name) == dropped.end())
            env.emplace_back(*entry);
    }
    env.push_back("TMPDIR=" + options.tempDir);
    // What the program keeps for a later run stays with the test, and with
    // this run unless the test shares it.
    if (std::none_of(options.environment.begin(), options.environment.end(),
                     [](const std::string& entry) { return entry.rfind("XDG_CACHE_HOME=", 0) == 0; }))
        env.push_back("XDG_CACHE_HOME=" + options.tempDir + "/.cache-" + run);
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    // The pointers lead into strings, so the vector must outlive them and must not change
    // meanwhile.
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool Ascii(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool WindowExists(const std::string& window)
{
    // Collected only to keep the window's name out of the test's own output.
    std::string ignored;
    return RunCommand({"xdotool", "getwindowname", window}, &ignored) == 0;
}

// Presses a key on the dialog with this caption once it is on screen, again
// until that very window is gone: a key that arrives while GTK is still
// mapping the dialog is dropped, and a later prompt must not get it. False
// when the window manager is gone, which no retry brings back.
bool PressOn(const std::string& caption, Answer answer)
{
    const std::string key = answer == Answer::OK ? "Return" : "Escape";
    std::string window;
    // Waits about five seconds at most for the dialog, 100 tries with 50 ms between them. If it
    // does not show up, the second loop is skipped and the result is true, so the caller goes on
    // watching the program.
    for (int attempt = 0; attempt < 100 && window.empty(); ++attempt) {
        window = VisibleWindowTitled(caption);
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Each press is followed by up to 250 ms of checking whether the window has gone. The id found
    // above is used throughout, so a later dialog with the same caption does not get the key.
    for (int attempt = 0; attempt < 40 && !window.empty(); ++attempt) {
        RunCommand({"xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", key});
        for (int wait = 0; wait < 5; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!WindowExists(window))
                return true;
        }
        // Asked only after a press had no effect, which spares the normal case another command.
        const std::string missing = WindowManagerMissing();
        if (!missing.empty()) {
            ADD_FAILURE() << "the message box \"" << caption << "\" could not be answered: " << missing;
            return false;
        }
    }
    return true;
}

} // namespace

std::string WindowManagerMissing()
{
    std::string info;
    // Success alone is not enough: the answer must also begin with the window manager's name.
    if (RunCommand({"wmctrl", "-m"}, &info) == 0 && info.rfind("Name: ", 0) == 0)
        return "";
    const char* display = std::getenv("DISPLAY");
    return std::string("no window manager runs on the display ") + (display ? display : "(DISPLAY unset)") +
           " any more (wmctrl -m: " + (info.empty() ? "no answer" : info.substr(0, info.find('\n'))) +
           "); the test needs one to answer message boxes and close windows";
}

std::string VisibleWindowTitled(const std::string& title)
{
    std::string found;
    if (Ascii(title)) {
        // The title is taken as a regular expression, anchored at both ends so that longer titles
        // do not match. Of several matches, the first line is used.
        RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &found);
        return found.substr(0, found.find('\n'));
    }
    // xdotool's search does not see a title GTK could only set as UTF-8
    // (_NET_WM_NAME); the window manager's list has it: "<id> <desktop>
    // <machine> <title>".
    RunCommand({"wmctrl", "-l"}, &found);
    std::istringstream lines(found);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, desktop, machine;
        fields >> id >> desktop >> machine;
        std::string rest;
        // The rest of the line still has the space after the machine name, which substr(1)
        // removes: "0x01 0 host Größe" leaves " Größe".
        std::getline(fields, rest);
        if (!rest.empty() && rest.substr(1) == title)
            return id;
    }
    return "";
}

bool ProgressWindowVisible()
{
    return RunCommand({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + msg::TITLE + "$"}) == 0;
}

std::function<bool()> CloseProgressWindowOnceShown(bool& closed)
{
    // Returning true asks to be called again. closed is held by reference, so the caller's
    // variable must live as long as this function is in use.
    return [&closed] {
        if (!ProgressWindowVisible())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        closed = RunCommand({"wmctrl", "-c", msg::TITLE}) == 0;
        // When the window manager is still there, a failed close is simply tried again at the next
        // call.
        if (!closed) {
            const std::string missing = WindowManagerMissing();
            if (!missing.empty()) {
                ADD_FAILURE() << "the progress window could not be closed: " << missing;
                return false;
            }
        }
        return !closed;
    };
}

std::string UserDirectoryUnder(const std::string& tempDir)
{
    return tempDir + "/OnlineInstaller-" + std::to_string(getuid());
}

namespace {

std::vector<std::string> DirectoriesNamed(const std::string& directory, const std::string& prefix)
{
    std::vector<std::string> runs;
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string path = directory + "/" + entry->d_name;
            struct stat info;
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 && lstat(path.c_str(), &info) == 0 &&
                S_ISDIR(info.st_mode))
                runs.push_back(path);
        }
        closedir(listing);
    }
    std::sort(runs.begin(), runs.end());
    return runs;
}

} // namespace

std::vector<std::string> RunDirectoriesIn(const std::string& userDirectory)
{
    return DirectoriesNamed(userDirectory, "run-");
}

std::vector<std::string> OwnRunDirectoriesIn(const std::string& base)
{
    return DirectoriesNamed(base, "OnlineInstaller-" + std::to_string(getuid()) + "-");
}

std::string InstallerPathUnder(const std::string& tempDir)
{
    const std::string user = UserDirectoryUnder(tempDir);
    const std::vector<std::string> runs = RunDirectoriesIn(user);
    // With two run directories the path contains "(2 run directories, not one)", so a failed check
    // on the file shows the reason in its own message.
    if (runs.size() == 1)
        return runs[0] + "/online.exe";
    return user + "/(" + std::to_string(runs.size()) + " run directories, not one)/online.exe";
}

ProgramRunResult RunProgram(const ProgramRunOptions& options)
{
    ProgramRunResult result;
    std::string devices;
    for (const std::string& record : options.usbDevices)
        devices += record + "\n";
    // Names of each run's own: runs may share a TMPDIR, at the same time too.
    static std::atomic<int> runs{0};
    const std::string run = std::to_string(++runs);
    const std::string harness = options.harnessDir.empty() ? options.tempDir : options.harnessDir;
    const std::string deviceFile = harness + "/.devices-" + run + ".umockdev";
    const std::string stderrFile = harness + "/.program-stderr-" + run;
    const std::string stdoutFile = harness + "/.program-stdout-" + run;
    WriteFile(deviceFile, devices);

    std::vector<std::string> argv = options.wrapper;
    if (!options.addressSpaceLimit.empty())
        argv.insert(argv.end(), {"/usr/bin/prlimit", "--as=" + options.addressSpaceLimit, "--"});
    std::vector<std::string> env = Environment(options, run);
    if (options.liveTestbedDir.empty()) {
        argv.push_back(UMOCKDEV_RUN);
        if (!options.usbDevices.empty()) {
            argv.push_back("-d");
            argv.push_back(deviceFile);
        }
        argv.push_back("--");
        // umockdev-run makes its testbed in its own TMPDIR.
        if (!options.harnessDir.empty()) {
            for (std::string& entry : env)
                if (entry.rfind("TMPDIR=", 0) == 0)
                    entry = "TMPDIR=" + options.harnessDir;
            argv.insert(argv.end(), {"/usr/bin/env", "TMPDIR=" + options.tempDir});
        }
    } else {
        // What umockdev-wrapper does, with the test's testbed, after what
        // the test preloads itself.
        auto preload = std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("LD_PRELOAD=", 0) == 0; });
        if (preload == env.end())
            env.push_back("LD_PRELOAD=libumockdev-preload.so.0");
        else
            *preload += ":libumockdev-preload.so.0";
        env.push_back("UMOCKDEV_DIR=" + options.liveTestbedDir);
    }
    argv.push_back(options.executable.empty() ? std::string(ONLINEINSTALLER_EXE) : options.executable);
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return result;
    if (options.started)
        options.started(pid);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    size_t handledLines = 0;
    bool watching = static_cast<bool>(options.whileRunning);
    bool abandoned = false;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        std::istringstream lines(ReadFile(stderrFile));
        std::string line;
        size_t index = 0;
        while (std::getline(lines, line)) {
            if (index++ < handledLines)
                continue;
            handledLines = index;
            if (line.rfind("MESSAGEBOX ", 0) != 0)
                continue;
            const std::string body = line.substr(11);
            MessageBoxSeen box{body.substr(0, body.find('|')), body.substr(body.find('|') + 1)};
            result.boxes.push_back(box);
            if (done == 0 && !abandoned)
                abandoned = !PressOn(box.caption, options.answer(box, static_cast<int>(result.boxes.size()) - 1));
        }
        if (done == pid)
            break;
        // A box nobody can answer holds the program until the time-out.
        if (abandoned || std::chrono::steady_clock::now() > deadline) {
            if (!abandoned) {
                const std::string missing = WindowManagerMissing();
                if (!missing.empty())
                    ADD_FAILURE() << "the program ran into the test's time-out: " << missing;
            }
            result.timedOut = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (watching)
            watching = options.whileRunning();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    result.stderrText = ReadFile(stderrFile);
    result.stdoutText = ReadFile(stdoutFile);
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}
