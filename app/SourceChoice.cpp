/*
 * Picks one release out of a folder's candidates in two steps. The loop drops the refused ones,
 * noting their names and reasons, and keeps the index of the newest remaining one; then the
 * server's version, if given, may overrule it. The log text is filled in on every return.
 */
#include "app/SourceChoice.h"

#include "release/ReleaseMetadata.h"

SourceChoice ChooseSource(const std::vector<SourceCandidate>& candidates, const std::optional<std::string>& serverVersion)
{
    SourceChoice choice;
    std::string refused;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ReleaseVerdict& verdict = candidates[i].verdict;
        if (verdict.refusal != ReleaseRefusal::NONE) {
            refused += (refused.empty() ? "" : ", ") + candidates[i].name + " " + RefusalName(verdict.refusal);
            continue;
        }
        // Strictly newer, so of two equal versions the earlier candidate stays.
        if (!choice.use ||
            CompareVersions(verdict.release.version, candidates[*choice.use].verdict.release.version) > 0)
            choice.use = i;
    }
    if (!choice.use) {
        choice.why = candidates.empty() ? "it holds no release (no .minisig file)"
                                        : "no release there passes the checks (" + refused + ")";
        return choice;
    }
    const std::string& version = candidates[*choice.use].verdict.release.version;
    // On a tie the folder's release stays: only a newer server version clears the choice.
    if (serverVersion && CompareVersions(*serverVersion, version) > 0) {
        choice.why = "the update server's release " + *serverVersion + " is newer than its " + version;
        choice.use.reset();
        return choice;
    }
    choice.why = "release " + version + (serverVersion ? ", the update server's is " + *serverVersion
                                                       : ", the update server named none this run takes");
    return choice;
}
