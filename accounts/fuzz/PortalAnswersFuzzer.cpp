// Reads arbitrary text as the portal's answers and the token payloads: the token answer, the
// payload of an access token (as the text between its dots, Base64url), the player summary and the
// IP location. The first byte picks the reader.
#include <cstddef>
#include <cstdint>

#include "accounts/AuthController.h"
#include "accounts/IPLocation.h"
#include "accounts/OAuthCredentials.h"
#include "accounts/PlayerSummary.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Json.h"

using namespace Lumaro::Client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    platform::SystemClock& clock = platform::SystemClock::Instance();
    std::string error;
    switch (data[0] % 5) {
        case 0:
            Authentication::OAuthCredentials::FromTokenAnswer(text, clock, &error);
            break;
        case 1:
            Authentication::AuthController::DecodeTokenPayload("Bearer h." + platform::Base64UrlEncode(text) +
                                                               ".s");
            break;
        case 2:
            Authentication::AuthController::DecodeTokenPayload(text);
            break;
        case 3:
            platform::Json::Parse<Users::Data::PlayerSummary>(text, &error);
            break;
        case 4:
            platform::Json::Parse<Users::Data::IPLocation>(text, &error);
            break;
    }
    return 0;
}
