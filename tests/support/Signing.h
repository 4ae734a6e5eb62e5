#pragma once

#include <string>

// Signs a file with the test build's own key through the minisign tool and
// returns the signature line (the second line of the .minisig file).
std::string SignWithTestKey(const std::string& file);

// The same with a freshly made key the program does not trust.
std::string SignWithStrangerKey(const std::string& file);

// The test build's public key line.
std::string TestPublicKeyLine();
