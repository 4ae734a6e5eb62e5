// The program's signature check alone, over a file read in blocks as the
// worker writes them (BLOCK bytes each, the worker's 524288 unless given).
// Prints the seconds it took.
//   bench_verify FILE SIGNATURE-LINE PUBLIC-KEY-LINE [BLOCK]
#include "release/Digest.h"
#include "release/Signature.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const size_t blockSize = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 524288;
    if ((argc != 4 && argc != 5) || blockSize == 0) {
        std::fprintf(stderr, "usage: %s FILE SIGNATURE-LINE PUBLIC-KEY-LINE [BLOCK]\n", argv[0]);
        return 2;
    }
    const std::optional<PublicKey> key = DecodePublicKey(argv[3]);
    const std::optional<InstallerSignature> signature = key ? DecodeSignature(argv[2], {*key}) : std::nullopt;
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!signature || !file)
        return 1;
    const auto started = std::chrono::steady_clock::now();
    DigestBuilder digest;
    std::vector<char> block(blockSize);
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), file)) > 0;)
        digest.Update(block.data(), got);
    std::fclose(file);
    const bool ok = VerifyDigest(digest.Finish(), *signature);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.4f\n", seconds);
    return ok ? 0 : 1;
}
