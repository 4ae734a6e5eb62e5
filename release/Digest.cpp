#include "release/Digest.h"

#include <sodium.h>

static_assert(sizeof(crypto_generichash_state) <= 384, "DigestBuilder's state is too small");

DigestBuilder::DigestBuilder()
{
    // Picks the fastest implementation for this processor; without it the
    // hash runs libsodium's portable code, about a third slower.
    [[maybe_unused]] const int ready = sodium_init();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void DigestBuilder::Update(const void* data, std::size_t size)
{
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state),
                              static_cast<const unsigned char*>(data), static_cast<unsigned long long>(size));
}

InstallerDigest DigestBuilder::Finish()
{
    InstallerDigest digest{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state), digest.data(), digest.size());
    return digest;
}
