#pragma once
// Signed JSON web tokens (HS256) for the stand-in token service.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace Lumaro::DevStack {

class JwtSigner {
public:
    // `key` holds the raw HMAC key bytes.
    explicit JwtSigner(std::string key);
    // A signer with 32 bytes from the system's secure random source.
    static JwtSigner WithRandomKey();
    const std::string& Key() const { return mKey; }

    // header.payload.signature, each part Base64url without padding.
    std::string Sign(const nlohmann::json& payload) const;

    enum class Check { Valid, Malformed, BadSignature, Expired };
    struct Result {
        Check check = Check::Malformed;
        nlohmann::json payload;  // set when the signature holds (Valid or Expired)
    };
    // Accepts only alg "HS256" with a matching signature and a numeric "exp" claim; a token whose
    // "exp" is not after `nowSeconds` is Expired.
    Result Verify(std::string_view token, int64_t nowSeconds) const;

    // HMAC-SHA256 of data under this signer's key.
    std::string Mac(std::string_view data) const;

private:
    std::string mKey;
};

}  // namespace Lumaro::DevStack
