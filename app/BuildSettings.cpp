/*
 * Hands out the build's constants as fresh values on each call, so a caller may change its copy
 * without affecting others.
 */
#include "app/BuildSettings.h"

ServerEndpoint UpdateServer()
{
    ServerEndpoint server;
    server.host = UPDATE_SERVER_HOST;
    server.port = UPDATE_SERVER_PORT;
    server.http.timeoutSeconds = HTTP_TIMEOUT_SECONDS;
    server.http.retrySeconds = RETRY_SECONDS;
    return server;
}

std::string InstallerPublicKeyLines()
{
    return INSTALLER_PUBLIC_KEY;
}

std::string MinimumInstallerVersion()
{
    return MINIMUM_INSTALLER_VERSION;
}
