/*
 * Hands the build's fixed settings to the rest of the program as typed values.
 */
#include "app/BuildSettings.h"

std::string ProgramVersion()
{
    return PROGRAM_VERSION;
}

ServerEndpoint UpdateServer()
{
    // Only host, port and time-out are set here; whatever else ServerEndpoint holds stays as
    // default construction leaves it.
    ServerEndpoint server;
    server.host = UPDATE_SERVER_HOST;
    server.port = UPDATE_SERVER_PORT;
    server.http.timeoutSeconds = HTTP_TIMEOUT_SECONDS;
    return server;
}

std::chrono::seconds DownloadRetryBudget()
{
    return std::chrono::seconds(RETRY_SECONDS);
}

std::chrono::seconds InteractiveRetryBudget()
{
    return std::chrono::seconds(INTERACTIVE_RETRY_SECONDS);
}

std::string InstallerPublicKeyLines()
{
    return INSTALLER_PUBLIC_KEY;
}

std::string MinimumInstallerVersion()
{
    return MINIMUM_INSTALLER_VERSION;
}
