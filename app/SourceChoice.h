#pragma once

#include "release/ReleaseCheck.h"

#include <optional>
#include <string>
#include <vector>

// One release found in a /source folder: its .minisig file's name and the
// release check's verdict on it.
struct SourceCandidate
{
    std::string name;
    ReleaseVerdict verdict;
};

struct SourceChoice
{
    std::optional<size_t> use; // the candidate the run copies, if one
    std::string why;           // for the log: why none, or what was taken over what
};

// The folder's release a run takes instead of downloading: the newest that
// passed the release check, unless the update server named a newer one
// (serverVersion, when the server answered with a release this run
// accepts).
SourceChoice ChooseSource(const std::vector<SourceCandidate>& candidates, const std::optional<std::string>& serverVersion);
