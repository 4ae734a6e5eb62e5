// The program's signature check alone. Prints the seconds it took.
//   bench_verify FILE SIGNATURE-LINE PUBLIC-KEY-LINE
#include "install/InstallerChecks.h"
#include "release/Signature.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE SIGNATURE-LINE PUBLIC-KEY-LINE\n", argv[0]);
        return 2;
    }
    const std::optional<PublicKey> key = DecodePublicKey(argv[3]);
    const std::optional<InstallerSignature> signature = key ? DecodeSignature(argv[2], {*key}) : std::nullopt;
    if (!signature)
        return 1;
    const auto started = std::chrono::steady_clock::now();
    const bool ok = VerifyInstallerFile(wxString::FromUTF8(argv[1]), *signature);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.4f\n", seconds);
    return ok ? 0 : 1;
}
