#include "Scenario.h"

#include "FakeUsb.h"
#include "Signing.h"

#include <chrono>
#include <thread>

std::string ReruruvDevice()
{
    // The same numbers stand in RERURUV_ID in decimal: 0x1234 is 4660 and 0x5678 is 22136.
    return UsbDeviceRecord(1, 2, RERURUV_VENDOR, RERURUV_PRODUCT);
}

std::string TestInstallerScript()
{
    // The shell puts in the argument count: started without arguments, the script records
    // "args=0".
    return "#!/bin/sh\n" + WriteStartMarker("\"args=$#\"");
}

std::string SelfCopyingInstallerScript()
{
    return "#!/bin/sh\ncat \"$0\" > \"$0.ran\"\n" + WriteStartMarker("\"args=$#\"");
}

std::string StartedBytes(const std::string& installerPath)
{
    return ReadFile(installerPath + ".ran");
}

std::string WriteStartMarker(const std::string& words)
{
    return "echo " + words + " > \"$0.started.$$\" && mv \"$0.started.$$\" \"$0.started\"\n";
}

std::string LookupAnswer(const std::string& url, const std::string& minisig)
{
    std::string answer = "version=2.0 url=\"" + url + "\"";
    if (!minisig.empty())
        answer += " minisig=" + minisig;
    return answer + "\n";
}

ServedRelease::ServedRelease(const TempDir& dir, const std::string& bytes)
    : installer(bytes), url(UpdateServerUrl("/files/ReruruvDriver.exe"))
{
    const std::string file = dir / "ReruruvDriver.exe";
    WriteFile(file, installer);
    // Signing takes the file's path, so the file has to be written first, with the same bytes that
    // installer holds.
    signature = SignWithTestKey(file);
}

std::string UpdateServerUrl(const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(UPDATE_SERVER_PORT) + path;
}

std::string BoxText(const char* caption, const char* text)
{
    std::string line = std::string(caption) + "|" + text;
    // One character becomes two, a backslash and an n, so the search goes on two places further.
    for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2))
        line.replace(at, 1, "\\n");
    return line;
}

std::string WaitForStartMarker(const std::string& installerPath)
{
    const std::string marker = installerPath + ".started";
    // Complete with its line's end, should a marker be written in place.
    std::string text;
    // The first look comes without a pause; 99 pauses of 50 ms then make about five seconds at
    // most.
    for (int i = 0; i < 100 && (text.empty() || text.back() != '\n'); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = ReadFile(marker);
    }
    return text;
}

LoopbackServer::Handler ServeReleaseWith(const ServedRelease& release, std::function<void(Exchange&)> download)
{
    return [&release, download](Exchange& x) {
        // The list needs the exact path, while the lookup is known by a query on the root path.
        // Any other path goes to download, so that function also has to deal with unexpected
        // requests.
        if (x.Path() == "/onlineinstaller_list")
            x.Send(HttpAnswer(200, RERURUV_ID));
        else if (x.Path().rfind("/?", 0) == 0)
            x.Send(HttpAnswer(200, LookupAnswer(release.url, release.signature)));
        else
            download(x);
    };
}
