#pragma once

#include <string>
#include <vector>

// Arguments as one Windows command line that CommandLineToArgvW and the C
// runtime split back into exactly these strings: each quoted where it holds
// a blank or a quote or is empty, backslashes doubled only before a quote.
std::string JoinWindowsArguments(const std::vector<std::string>& arguments);
