#pragma once

#include "LoopbackServer.h"
#include "ProgramRun.h"
#include "Processes.h"

#include <functional>
#include <string>

// The supported device of these tests and its entry in the server's list.
constexpr unsigned RERURUV_VENDOR = 0x1234;
constexpr unsigned RERURUV_PRODUCT = 0x5678;
constexpr const char* RERURUV_ID = "VID=4660&PID=22136";

std::string ReruruvDevice();

// A driver installer that records how it was started next to itself.
std::string TestInstallerScript();
// The same that first copies itself as started to "$0.ran": a quiet run
// removes the installer once it has exited, and the test still compares the
// bytes that ran (StartedBytes of the installer's path).
std::string SelfCopyingInstallerScript();
std::string StartedBytes(const std::string& installerPath);
// The shell line with which a test installer records it: echo words into
// "$0.started", written whole under another name and renamed, so that a
// reader never sees half of it.
std::string WriteStartMarker(const std::string& words);

// The lookup answer naming url, with minisig= when minisig (the base64 of a
// .minisig file) is not empty.
std::string LookupAnswer(const std::string& url, const std::string& minisig);

// Everything a normal run serves: the device list, the lookup answer and a
// signed installer under /files/ReruruvDriver.exe.
struct ServedRelease
{
    explicit ServedRelease(const TempDir& dir, const std::string& installer = TestInstallerScript());
    std::string installer;
    std::string signature; // base64 of the .minisig file, release channel
    std::string url;
};

std::string UpdateServerUrl(const std::string& path);

// A server handler for the device list and lookup of a normal run, naming
// release (which must outlive the server); the download as the test says.
LoopbackServer::Handler ServeReleaseWith(const ServedRelease& release, std::function<void(Exchange&)> download);

// A message box as the test build reports it: "caption|text", line breaks as "\n".
std::string BoxText(const char* caption, const char* text);

// The installer runs on after the program has ended: waits a few seconds for
// the marker it leaves next to itself, a whole line; its content, or what
// there was of it when none came.
std::string WaitForStartMarker(const std::string& installerPath);
