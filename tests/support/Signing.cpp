#include "Signing.h"

#include "Processes.h"

#include <sstream>
#include <stdexcept>

namespace {

std::string SecondLine(const std::string& path)
{
    std::istringstream lines(ReadFile(path));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    return line;
}

std::string Sign(const std::string& file, const std::string& secretKey)
{
    const std::string signature = file + ".minisig";
    if (RunCommand({"minisign", "-S", "-q", "-s", secretKey, "-m", file, "-x", signature}) != 0)
        throw std::runtime_error("minisign could not sign " + file);
    return SecondLine(signature);
}

} // namespace

std::string SignWithTestKey(const std::string& file)
{
    return Sign(file, std::string(TEST_KEY_DIR) + "/installer.key");
}

std::string SignWithStrangerKey(const std::string& file)
{
    static TempDir keys;
    static const bool made = RunCommand({"minisign", "-G", "-W", "-q", "-p", keys / "stranger.pub", "-s",
                                         keys / "stranger.key"}) == 0;
    if (!made)
        throw std::runtime_error("minisign could not make a key pair");
    return Sign(file, keys / "stranger.key");
}

std::string TestPublicKeyLine()
{
    return SecondLine(std::string(TEST_KEY_DIR) + "/installer.pub");
}
