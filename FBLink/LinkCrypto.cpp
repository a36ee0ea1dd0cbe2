/*
 * Wraps OpenSSL's C interface in functions on byte arrays and in two P-256 key classes. Owned
 * pointers release the library's objects when a scope ends, also by an exception, and check turns
 * a null or non-positive result into CryptoError. Bad input is reported differently: as none,
 * false or LinkError::malformed. A private key is made from its scalar by computing the public
 * point first, then building one EVP key with the scalar and a second one without it. Copies of a
 * key object share the same EVP key.
 */
#include "LinkCrypto.hpp"

#include "LinkError.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <climits>

namespace fb::crypto {

namespace {

// The free function is a template argument, so the deleter holds no state of its own.
template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)> using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using BigNumber = Owned<BIGNUM, BN_clear_free>;
using BigNumberContext = Owned<BN_CTX, BN_CTX_free>;
using Group = Owned<EC_GROUP, EC_GROUP_free>;
using Point = Owned<EC_POINT, EC_POINT_free>;
using ParamBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DigestContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherContext = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Signature = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using KDF = Owned<EVP_KDF, EVP_KDF_free>;
using KDFContext = Owned<EVP_KDF_CTX, EVP_KDF_CTX_free>;

constexpr const char* curveName = SN_X9_62_prime256v1;
constexpr std::size_t scalarSize = 32;
// The 0x04 prefix and two 32-byte coordinates: 1 + 32 + 32 = 65.
constexpr std::size_t pointSize = 65;

template <class T> T* check(T* p) {
    if (!p) throw CryptoError("The cryptography library failed.");
    return p;
}

// The library signals failure with 0 in some calls and a negative number in others, so both throw.
void check(int result) {
    if (result <= 0) throw CryptoError("The cryptography library failed.");
}

// The cipher calls take int lengths; a larger size would turn into a wrong, possibly negative,
// length in a bare cast.
int intSize(std::size_t size) {
    if (size > INT_MAX) throw CryptoError("The input is too large to encrypt.");
    return static_cast<int>(size);
}

std::shared_ptr<EVP_PKEY> shared(EVP_PKEY* key) {
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

Group curve() {
    return Group(check(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)));
}

/// An EVP key from OSSL_PARAMs of the curve with the given key parts.
std::shared_ptr<EVP_PKEY> keyFrom(const BIGNUM* scalar, const Bytes& x963) {
    ParamBuilder builder(check(OSSL_PARAM_BLD_new()));
    check(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0));
    check(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(), x963.size()));
    if (scalar) check(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar));
    // The builder holds only pointers to what was pushed and copies the values here, so scalar and
    // x963 must stay alive until this call.
    Params params(check(OSSL_PARAM_BLD_to_param(builder.get())));
    KeyContext context(check(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)));
    check(EVP_PKEY_fromdata_init(context.get()));
    EVP_PKEY* key = nullptr;
    // Failure gives null instead of throwing because load passes in bytes that may name no valid
    // point. Callers that build their own keys turn the null into CryptoError.
    if (EVP_PKEY_fromdata(context.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0)
        return nullptr;
    return shared(key);
}

Bytes pointBytes(const EC_GROUP* group, const EC_POINT* point, BN_CTX* context) {
    Bytes x963(pointSize);
    if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, x963.data(), x963.size(), context) !=
        pointSize)
        throw CryptoError("The cryptography library failed.");
    return x963;
}

} // namespace

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    if (count > 0) check(RAND_bytes(bytes.data(), intSize(count)));
    return bytes;
}

Bytes sha256(const Bytes& data) {
    Bytes digest(32);
    unsigned int size = 0;
    check(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr));
    return digest;
}

Bytes hmacSHA256(const Bytes& key, const Bytes& data) {
    // EVP_MAC refuses an empty key; HMAC pads every key shorter than a block with zeros, so 32 zero
    // bytes are the same key.
    static const Bytes zeros(32, 0);
    const Bytes& usable = key.empty() ? zeros : key;
    Bytes mac(32);
    std::size_t size = 0;
    check(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, usable.data(), usable.size(), data.data(),
                    data.size(), mac.data(), mac.size(), &size));
    return mac;
}

bool constantTimeEqual(const Bytes& a, const Bytes& b) {
    // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
    // That early exit depends on the lengths alone, not on the contents.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes hkdfExtract(const Bytes& salt, const Bytes& inputKey) {
    // Extract is one HMAC with the salt as its key and the input key as its message; swapping them
    // would give different keys from the peer's. An empty salt ends up at the zero key above.
    return hmacSHA256(salt, inputKey);
}

Bytes hkdfExpand(const Bytes& pseudoRandomKey, const Bytes& info, std::size_t length) {
    KDF kdf(check(EVP_KDF_fetch(nullptr, "HKDF", nullptr)));
    KDFContext context(check(EVP_KDF_CTX_new(kdf.get())));
    // Expand-only mode uses pseudoRandomKey as it is. The default mode would run an extract step
    // again and change the output.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA256";
    // Room for mode, digest, key, the optional info and the end marker, 5 entries at most. The
    // entries point at the locals and the caller's bytes, which must therefore outlive the derive
    // call.
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(pseudoRandomKey.data()), pseudoRandomKey.size());
    if (!info.empty())
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                                 info.size());
    *p = OSSL_PARAM_construct_end();
    Bytes out(length);
    // A length above 255 blocks of 32 bytes, which is 8160, fails here and throws CryptoError.
    check(EVP_KDF_derive(context.get(), out.data(), out.size(), params));
    return out;
}

Bytes aesGCMSeal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plaintext) {
    CipherContext context(check(EVP_CIPHER_CTX_new()));
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the second init reads the nonce. That init gets no key length: it reads 32 bytes, so
    // the caller must supply a key of that size.
    check(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr));
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, intSize(nonce.size()), nullptr));
    check(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()));
    int size = 0;
    // A null output pointer marks the bytes as additional data, which the tag covers but the
    // output does not contain.
    if (!aad.empty())
        check(EVP_EncryptUpdate(context.get(), nullptr, &size, aad.data(), intSize(aad.size())));
    // GCM adds no padding, so the ciphertext is as long as the plaintext and the tag follows it:
    // 100 bytes give 116, with the tag at offset 100.
    Bytes sealed(plaintext.size() + 16);
    int written = 0;
    if (!plaintext.empty())
        check(EVP_EncryptUpdate(context.get(), sealed.data(), &written, plaintext.data(),
                                intSize(plaintext.size())));
    // This writes no more bytes in GCM but completes the tag, so it must come before the tag is
    // fetched.
    check(EVP_EncryptFinal_ex(context.get(), sealed.data() + written, &size));
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plaintext.size()));
    return sealed;
}

std::optional<Bytes> aesGCMOpen(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& sealed) {
    // Anything shorter than a tag cannot be a sealed message; exactly 16 bytes is a sealed empty
    // plaintext.
    if (sealed.size() < 16) return std::nullopt;
    std::size_t length = sealed.size() - 16;
    CipherContext context(check(EVP_CIPHER_CTX_new()));
    check(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr));
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, intSize(nonce.size()), nullptr));
    check(EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()));
    int size = 0;
    if (!aad.empty())
        check(EVP_DecryptUpdate(context.get(), nullptr, &size, aad.data(), intSize(aad.size())));
    Bytes plaintext(length);
    int written = 0;
    if (length > 0)
        check(EVP_DecryptUpdate(context.get(), plaintext.data(), &written, sealed.data(), intSize(length)));
    // The expected tag has to be in place before the final call, which compares it.
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16,
                              const_cast<std::uint8_t*>(sealed.data() + length)));
    // Until this succeeds the decrypted bytes are unauthenticated, so on failure they are dropped
    // and never reach the caller.
    if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &size) <= 0) return std::nullopt;
    return plaintext;
}

std::optional<P256PublicKey> P256PublicKey::load(const Bytes& x963) {
    // OpenSSL would also take compressed and hybrid forms and the point at infinity.
    if (x963.size() != pointSize || x963[0] != 0x04) return std::nullopt;
    auto key = keyFrom(nullptr, x963);
    if (!key) return std::nullopt;
    KeyContext context(check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr)));
    // Tests the point against the curve itself, so a loaded peer key can be used in agree without
    // a further check there.
    if (EVP_PKEY_public_check(context.get()) != 1) return std::nullopt;
    return P256PublicKey(std::move(key), x963);
}

bool P256PublicKey::verify(const Bytes& signature, const Bytes& message) const {
    // Failures in this method return false by hand instead of going through check, which would
    // throw.
    if (signature.size() != 2 * scalarSize) return false;
    Signature sig(ECDSA_SIG_new());
    if (!sig) return false;
    // r is bytes 0 to 31 and s is bytes 32 to 63. The library verifies DER signatures, so the two
    // are re-encoded below.
    BIGNUM* r = BN_bin2bn(signature.data(), scalarSize, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + scalarSize, scalarSize, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. Otherwise they are freed
    // here, and BN_free accepts null for one that was not made.
    if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    if (derSize <= 0) return false;
    // The encoder allocated this buffer because der was null, so it is released with OPENSSL_free,
    // a macro that needs the lambda around it.
    std::unique_ptr<unsigned char, void (*)(void*)> derOwner(der, [](void* p) { OPENSSL_free(p); });
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derSize), message.data(),
                            message.size()) == 1;
}

namespace {

struct KeyPair {
    std::shared_ptr<EVP_PKEY> key;
    Bytes x963;
};

/// The key pair of scalar d (1 ≤ d < n); OpenSSL does not derive the public point itself.
KeyPair keyPairOf(const BIGNUM* d, const EC_GROUP* group, BN_CTX* context) {
    Point point(check(EC_POINT_new(group)));
    // With no second point given, this is d times the curve's generator, which is the public
    // point.
    check(EC_POINT_mul(group, point.get(), d, nullptr, nullptr, context));
    Bytes x963 = pointBytes(group, point.get(), context);
    auto key = keyFrom(d, x963);
    if (!key) throw CryptoError("The cryptography library failed.");
    return {std::move(key), std::move(x963)};
}

} // namespace

P256PrivateKey P256PrivateKey::generate() {
    Group group = curve();
    BigNumberContext context(check(BN_CTX_new()));
    const BIGNUM* order = check(EC_GROUP_get0_order(group.get()));
    BigNumber d(check(BN_secure_new()));
    // The range starts at 0, which is no valid key, so a zero is drawn again and d ends up between
    // 1 and n − 1.
    do
        check(BN_priv_rand_range(d.get(), order));
    while (BN_is_zero(d.get()));

    // Of the points (X, Y) and (X, p − Y) of d and n − d, keep the one with the smaller Y.
    Point point(check(EC_POINT_new(group.get())));
    check(EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, context.get()));
    BigNumber p(check(BN_new())), x(check(BN_new())), y(check(BN_new())), otherY(check(BN_new()));
    check(EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, context.get()));
    check(EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), context.get()));
    check(BN_sub(otherY.get(), p.get(), y.get()));
    // Multiplying by n − d gives the negated point: the same X with p − Y. In small numbers, p =
    // 23 and Y = 20 give otherY = 3; as 20 > 3, d is replaced and the new Y is 3.
    if (BN_cmp(y.get(), otherY.get()) > 0) check(BN_sub(d.get(), order, d.get()));

    // The public point is computed again, because d may have changed since the first
    // multiplication.
    KeyPair pair = keyPairOf(d.get(), group.get(), context.get());
    // The public half gets an EVP key of its own, so passing publicKey() around never carries the
    // scalar along.
    auto publicKey = keyFrom(nullptr, pair.x963);
    if (!publicKey) throw CryptoError("The cryptography library failed.");
    return P256PrivateKey(std::move(pair.key), P256PublicKey(std::move(publicKey), std::move(pair.x963)));
}

P256PrivateKey P256PrivateKey::fromRaw(const Bytes& raw) {
    if (raw.size() != scalarSize) throw LinkError::malformed();
    Group group = curve();
    BigNumberContext context(check(BN_CTX_new()));
    BigNumber d(check(BN_secure_new()));
    // The bytes are read into the number allocated above, so the scalar stays in that allocation.
    // The size was checked, so a failure here is the library's.
    if (!BN_bin2bn(raw.data(), scalarSize, d.get())) throw CryptoError("The cryptography library failed.");
    // Zero would give the point at infinity, and a d of n or more would be a second name for a
    // smaller scalar. Unlike generate, no choice between Y and p − Y is made, so a stored key
    // keeps its scalar and public key.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0)
        throw LinkError::malformed();
    KeyPair pair = keyPairOf(d.get(), group.get(), context.get());
    auto publicKey = keyFrom(nullptr, pair.x963);
    if (!publicKey) throw CryptoError("The cryptography library failed.");
    return P256PrivateKey(std::move(pair.key), P256PublicKey(std::move(publicKey), std::move(pair.x963)));
}

Bytes P256PrivateKey::raw() const {
    BIGNUM* d = nullptr;
    check(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d));
    // The call above allocated d because it was null; the owner wipes and frees it.
    BigNumber owner(d);
    Bytes raw(scalarSize);
    // Padding keeps the length fixed: a scalar of 5 becomes 31 zero bytes and then 0x05.
    check(BN_bn2binpad(d, raw.data(), scalarSize));
    return raw;
}

Bytes P256PrivateKey::sign(const Bytes& message) const {
    DigestContext context(check(EVP_MD_CTX_new()));
    check(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()));
    std::size_t size = 0;
    // The first call only asks for an upper bound on the size. The second signs and sets size to
    // the real length, which can be smaller because DER integers vary in length.
    check(EVP_DigestSign(context.get(), nullptr, &size, message.data(), message.size()));
    Bytes der(size);
    check(EVP_DigestSign(context.get(), der.data(), &size, message.data(), message.size()));
    // The parser moves the pointer it is given, so it gets a separate cursor.
    const unsigned char* cursor = der.data();
    Signature sig(check(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(size))));
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s are borrowed from sig and stay valid only while it lives.
    ECDSA_SIG_get0(sig.get(), &r, &s);
    Bytes raw(2 * scalarSize);
    check(BN_bn2binpad(r, raw.data(), scalarSize));
    check(BN_bn2binpad(s, raw.data() + scalarSize, scalarSize));
    return raw;
}

Bytes P256PrivateKey::agree(const P256PublicKey& peer) const {
    KeyContext context(check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr)));
    check(EVP_PKEY_derive_init(context.get()));
    check(EVP_PKEY_derive_set_peer(context.get(), peer.key.get()));
    std::size_t size = 0;
    check(EVP_PKEY_derive(context.get(), nullptr, &size));
    Bytes secret(size);
    check(EVP_PKEY_derive(context.get(), secret.data(), &size));
    // The result is a bare curve coordinate and not evenly random, so it needs a key derivation
    // step before it serves as a key.
    secret.resize(size);
    return secret;
}

} // namespace fb::crypto
