/*
 * Signs and checks JSON web tokens with HMAC-SHA256 under one key held by the signer. Sign joins
 * the encoded header and payload and appends their Mac; Verify takes the token apart, recomputes
 * the Mac over the same text and only then looks at the expiry. Neither changes the signer.
 */
#include "devstack/Jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "platform/Crypto.h"

namespace Lumaro::DevStack {

JwtSigner::JwtSigner(std::string key) : mKey(std::move(key)) {}

JwtSigner JwtSigner::WithRandomKey() {
    std::array<std::uint8_t, 32> key{};
    platform::RandomBytes(key);
    return JwtSigner(std::string(key.begin(), key.end()));
}

std::string JwtSigner::Mac(std::string_view data) const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), mKey.data(), static_cast<int>(mKey.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size)) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string JwtSigner::Sign(const nlohmann::json& payload) const {
    static const std::string header = platform::Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    std::string token = header + "." + platform::Base64UrlEncode(payload.dump());
    // The right side is computed before the append, so the Mac covers exactly "header.payload".
    token += "." + platform::Base64UrlEncode(Mac(token));
    return token;
}

JwtSigner::Result JwtSigner::Verify(std::string_view token, int64_t nowSeconds) const {
    // Starts as Malformed, so the early returns below report that without setting it.
    Result result;
    const size_t first = token.find('.');
    // Exactly two dots are required. Without a first dot the second search is skipped, since npos
    // + 1 would wrap to 0.
    const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return result;

    const auto header = platform::Base64UrlDecode(token.substr(0, first));
    const auto payload = platform::Base64UrlDecode(token.substr(first + 1, second - first - 1));
    const auto signature = platform::Base64UrlDecode(token.substr(second + 1));
    if (!header || !payload || !signature)
        return result;

    nlohmann::json headerJson, payloadJson;
    try {
        headerJson = nlohmann::json::parse(*header);
        payloadJson = nlohmann::json::parse(*payload);
    } catch (const nlohmann::json::exception&) {
        return result;
    }
    // The algorithm is fixed, never taken from the token: "none" or another algorithm is refused.
    if (!headerJson.is_object() || headerJson.value("alg", "") != "HS256" || !payloadJson.is_object()) {
        return result;
    }

    // Computed over the token's own encoded text, not over JSON written out again, which could
    // differ in spacing or key order.
    const std::string expected = Mac(token.substr(0, second));
    if (signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        result.check = Check::BadSignature;
        return result;
    }
    // A correctly signed token without a numeric "exp" stays Malformed, and its payload is not
    // returned.
    const auto exp = payloadJson.find("exp");
    if (exp == payloadJson.end() || !exp->is_number())
        return result;
    result.payload = std::move(payloadJson);
    // With "exp" 100 the token is Valid at 99 and Expired at 100.
    result.check =
        result.payload["exp"].get<double>() > static_cast<double>(nowSeconds) ? Check::Valid : Check::Expired;
    return result;
}

}  // namespace Lumaro::DevStack
