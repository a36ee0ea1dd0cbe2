// The Mac's refusal of an unpaired phone, read byte by byte off loopback TCP and its signature checked
// with OpenSSL directly, apart from the link's own verification.

#include "RemoteFixture.hpp"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace fb::test {
namespace {

template <auto release> struct Releaser {
    template <class T> void operator()(T* value) const { release(value); }
};
template <class T, auto release> using Owned = std::unique_ptr<T, Releaser<release>>;

Bytes digestOf(const Bytes& data) {
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

/// Whether `signature` (r then s, 32 bytes each) is ECDSA P-256 with SHA-256 over `message` by the key
/// (65 bytes, uncompressed).
bool verified(const Bytes& signature, const Bytes& message, const Bytes& publicKey) {
    Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                     publicKey.size());
    Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* loaded = nullptr;
    if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &loaded, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return false;
    Owned<EVP_PKEY, EVP_PKEY_free> key(loaded);

    if (signature.size() != 64) return false;
    Owned<ECDSA_SIG, ECDSA_SIG_free> pair(ECDSA_SIG_new());
    ECDSA_SIG_set0(pair.get(), BN_bin2bn(signature.data(), 32, nullptr),
                   BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(pair.get(), &der);

    Owned<EVP_MD_CTX, EVP_MD_CTX_free> digest(EVP_MD_CTX_new());
    bool good =
        derLength > 0 && EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
        EVP_DigestVerify(digest.get(), der, std::size_t(derLength), message.data(), message.size()) == 1;
    OPENSSL_free(der);
    return good;
}

/// A field of the link's frames: a u32 big-endian length, then the bytes.
void appendField(Bytes& to, const Bytes& bytes) {
    for (int shift = 24; shift >= 0; shift -= 8)
        to.push_back(std::uint8_t(bytes.size() >> shift));
    to.insert(to.end(), bytes.begin(), bytes.end());
}

using RemoteRefusalTests = RemoteFixture;

TEST_F(RemoteRefusalTests, AnUnpairedPhoneGetsUnknownDeviceSignedByTheMacsKey) {
    port = listen();
    auto stranger = phone();
    stranger->prepare(LinkPurpose::session);
    Bytes answer = stranger->helloFrame(stranger->sent->frame);
    // Kind 3 (refusal), reason 1 (unknown device), then the signature as a field of 64 bytes.
    ASSERT_EQ(answer.size(), 2u + 4 + 64);
    EXPECT_EQ(answer[0], 3);
    EXPECT_EQ(answer[1], 1);
    EXPECT_EQ(Bytes(answer.begin() + 2, answer.begin() + 6), (Bytes{0, 0, 0, 64}));
    Bytes signature(answer.begin() + 6, answer.end());

    const std::string label = "Fernbright/Link/1 refusal";
    Bytes signedInput;
    appendField(signedInput, Bytes(label.begin(), label.end()));
    appendField(signedInput, digestOf(stranger->sent->frame));
    signedInput.push_back(1);
    EXPECT_TRUE(verified(signature, signedInput, hostKey()));

    // The check itself tells another reason or another key apart.
    Bytes otherReason = signedInput;
    otherReason.back() = 2;
    EXPECT_FALSE(verified(signature, otherReason, hostKey()));
    EXPECT_FALSE(verified(signature, signedInput, stranger->identity.publicKey()));
}

} // namespace
} // namespace fb::test
