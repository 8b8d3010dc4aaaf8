/*
 * Hands the portal's answer about the device's country to the user manager; a failed or unparsable
 * answer is only logged, so no location is set and no second request follows.
 */
#include "accounts/GetCountry.h"

#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "platform/Debug.h"
#include "platform/Json.h"

namespace Lumaro::Client::Users {

void GetCountry::Start() {
    mPortal.GetIPLocationAsync(mLifetime.Bind(
        [this](const platform::HttpResponse* request, bool isSuccess) { OnAnswer(request, isSuccess); }));
}

void GetCountry::OnAnswer(const platform::HttpResponse* request, bool isSuccess) {
    // Starts as the transport's error and goes to Parse by address, so both failures share one log
    // line.
    std::string error = request ? request->error : std::string("no answer");
    if (isSuccess && request) {
        if (auto location = platform::Json::Parse<Data::IPLocation>(request->body, &error)) {
            platform::Debug::Log("GetCountry: reported country code is '" + location->Country + "'");
            mUsers.SetLocation(std::move(*location));
            return;
        }
    }
    platform::Debug::Log("GetCountry: get IP location failed with error: " + error);
}

}  // namespace Lumaro::Client::Users
