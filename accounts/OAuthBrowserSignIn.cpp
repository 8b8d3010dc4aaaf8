/*
 * Signs a user in through the system browser and turns the answer into an in-memory token. SignIn
 * starts a loopback listener, opens the provider's authorize page and starts the WaitForRedirect
 * coroutine, which checks on successive frames whether the listener's handler has filled the
 * shared Redirect record. A valid answer goes on to Exchange, which trades the code and the PKCE
 * verifier for a token, keeps it in mToken and reports it. GraphRequest then uses mToken as its
 * bearer credential. One sign-in waits at a time, because a new one stops the old task and
 * listener first.
 */
#include "accounts/OAuthBrowserSignIn.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Authentication {

namespace {

// Fills the buffer with random bytes and encodes them as URL-ready text, so the result is longer
// than the count: 16 bytes give 22 characters, 32 give 43.
std::string RandomUrlText(size_t bytes) {
    std::string raw(bytes, '\0');
    platform::RandomBytes(std::span(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()));
    return platform::Base64UrlEncode(raw);
}

// Joins the pairs in their given order with names and values percent-encoded, so {a, 1} and {b, "x
// y"} become a=1&b=x%20y. The separator depends on out being empty, which holds for the first pair
// alone.
std::string Query(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields)
        out += (out.empty() ? "" : "&") + platform::PercentEncode(k) + "=" + platform::PercentEncode(v);
    return out;
}

std::vector<std::string> SplitScopes(const std::string& text) {
    std::vector<std::string> scopes;
    std::string part;
    // The added space ends the last scope, which would otherwise stay in part. Empty parts are
    // skipped, so "email, name" gives two entries although a comma and a space stand between them.
    for (char c : text + " ") {
        if (c == ',' || c == ' ') {
            if (!part.empty())
                scopes.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return scopes;
}

constexpr const char* kDonePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Lumaro</title></head><body>"
    "<h1>You can close this window</h1><p>Return to Lumaro to continue.</p></body></html>";

}  // namespace

std::pair<std::string, std::string> OAuthBrowserSignIn::MakePkce() {
    // 32 random bytes encode to 43 characters, the shortest verifier that PKCE allows.
    std::string verifier = RandomUrlText(32);
    // The hash runs over the encoded verifier text, not the raw random bytes, because the provider
    // sees that text and hashes it again to compare. The binary digest is what gets encoded below,
    // not a hex form of it.
    const auto digest = platform::Sha256(verifier);
    std::string challenge = platform::Base64UrlEncode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return {std::move(verifier), std::move(challenge)};
}

OAuthBrowserSignIn::OAuthBrowserSignIn(Options options, platform::IHttpClient& http,
                                       platform::Scheduler& scheduler, ServerFactory servers, OpenUrl openUrl)
    : mOptions(std::move(options)),
      mHttp(http),
      mServers(std::move(servers)),
      mOpenUrl(std::move(openUrl)),
      mTasks(scheduler) {}

OAuthBrowserSignIn::~OAuthBrowserSignIn() {
    // The lifetime closes before the members go, since the handler bound in Exchange uses this.
    // The waiting coroutine is stopped next, as it also touches mServer.
    mLifetime.Close();
    mTasks.StopAll();
    StopListening();
}

// Nothing needs preparing, so onReady runs before this call returns.
void OAuthBrowserSignIn::Initialize(std::function<void()> onReady) {
    if (onReady)
        onReady();
}

uint16_t OAuthBrowserSignIn::ListeningPort() const {
    return mServer && mServer->Running() ? mServer->Port() : 0;
}

// Can be called repeatedly and with no server present, so SignIn, the coroutine and the destructor
// call it without checking.
void OAuthBrowserSignIn::StopListening() {
    if (mServer) {
        mServer->Stop();
        mServer.reset();
    }
}

// Forgets the token held here and makes no request to the provider. A sign-in that still waits for
// the browser goes on.
void OAuthBrowserSignIn::SignOut() {
    mToken.reset();
}

void OAuthBrowserSignIn::SignIn(const std::vector<std::string>& permissions, SignInCallback callback) {
    // A new sign-in replaces one still waiting for the browser.
    mTasks.StopAll();
    StopListening();
    // Captures callback by reference, so it may be used only until callback is moved into the
    // coroutine at the end.
    auto fail = [&](const std::string& error) {
        if (callback)
            callback(ExternalSignInResult{std::nullopt, error, false});
    };
    if (mOptions.baseUrl.empty())
        return fail("this sign-in is not set up");
    // Shared by the listener's handler and the coroutine, so the record lives until the last of
    // them lets go of it.
    auto redirect = std::make_shared<Redirect>();
    // Without a factory there is no server, and the listening check below reports the failure.
    mServer = mServers ? mServers() : nullptr;
    platform::HttpServerOptions serverOptions;
    // Binding to the loopback address keeps the listener reachable from this machine alone.
    serverOptions.bindAddress = "127.0.0.1";
    serverOptions.threads = 1;
    serverOptions.maxBodyBytes = 4096;
    std::string error;
    const bool listening =
        mServer &&
        mServer->Start(
            serverOptions,
            [redirect](const platform::HttpServerRequest& r) {
                // Other paths a browser may ask for, such as an icon, get a 404 and leave the
                // record alone. Without this check such a request could count as the answer, with
                // an empty code and state.
                if (platform::HttpRouter::Below(r.path, "/callback").empty() && r.path != "/callback")
                    return platform::HttpServerResponse::Status(404);
                std::lock_guard guard(redirect->lock);
                // The first answer counts. A reload of the page gets the same closing text but
                // cannot overwrite the values the coroutine is about to read.
                if (!redirect->arrived) {
                    redirect->arrived = true;
                    redirect->code = r.QueryValue("code");
                    redirect->state = r.QueryValue("state");
                    redirect->error = r.QueryValue("error");
                }
                return platform::HttpServerResponse::Text(200, kDonePage, "text/html; charset=utf-8");
            },
            &error);
    if (!listening)
        return fail("cannot listen for the sign-in: " + error);
    // The options above set no port, so the address can be built only after Start, from the port
    // the server reports. Exchange later sends this same text, because the provider compares the
    // two.
    const std::string redirectUri = "http://127.0.0.1:" + std::to_string(mServer->Port()) + "/callback";
    auto [verifier, challenge] = MakePkce();
    // Ties the browser's answer to this request: the provider returns the value unchanged and
    // WaitForRedirect compares it.
    const std::string state = RandomUrlText(16);
    std::string scope;
    // Scopes are joined with spaces, as OAuth expects, so {"email", "name"} becomes "email name".
    // Query encodes the space later.
    for (const auto& p : permissions)
        scope += (scope.empty() ? "" : " ") + p;
    const std::string url = mOptions.baseUrl + "/authorize?" +
                            Query({{"response_type", "code"},
                                   {"client_id", mOptions.clientId},
                                   {"redirect_uri", redirectUri},
                                   {"state", state},
                                   {"code_challenge", challenge},
                                   {"code_challenge_method", "S256"},
                                   {"scope", scope}});
    if (!mOpenUrl || !mOpenUrl(url)) {
        // Without a browser no answer can come, so the listener closes now instead of waiting for
        // the time-out.
        StopListening();
        return fail("cannot open the browser");
    }
    mTasks.Start(WaitForRedirect(redirect, state, verifier, redirectUri, std::move(callback)));
}

platform::Task OAuthBrowserSignIn::WaitForRedirect(std::shared_ptr<Redirect> redirect, std::string state,
                                                   std::string verifier, std::string redirectUri,
                                                   SignInCallback callback) {
    // The browser answers in real time, whatever the app's clock says.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(mOptions.timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // The wait comes before the first check, so callback is not called from this coroutine in
        // the frame that started it.
        co_await platform::NextFrame();
        std::string code, gotState, error;
        {
            // The values are copied in a short block of their own. The lock is released before
            // StopListening, so a handler waiting for it can finish while the server stops.
            std::lock_guard guard(redirect->lock);
            if (!redirect->arrived)
                continue;
            code = redirect->code;
            gotState = redirect->state;
            error = redirect->error;
        }
        StopListening();
        // The state is checked before anything else in the answer is believed, so even an error
        // from a different request is not taken as this one's result.
        if (gotState != state) {
            if (callback)
                callback(ExternalSignInResult{std::nullopt,
                                              "the sign-in answer does not belong to this request", false});
        } else if (error == "access_denied") {
            // Refusing access is the user's choice and no fault: the error text stays empty and
            // the last member is true instead.
            if (callback)
                callback(ExternalSignInResult{std::nullopt, {}, true});
        } else if (!error.empty() || code.empty()) {
            if (callback)
                callback(ExternalSignInResult{std::nullopt, error.empty() ? "no code" : error, false});
        } else {
            // Exchange takes over the callback and calls it once the token answer arrives, so the
            // coroutine can end here.
            Exchange(code, verifier, redirectUri, std::move(callback));
        }
        co_return;
    }
    StopListening();
    if (callback)
        callback(ExternalSignInResult{std::nullopt, "the sign-in timed out", false});
}

void OAuthBrowserSignIn::Exchange(const std::string& code, const std::string& verifier,
                                  const std::string& redirectUri, SignInCallback callback) {
    // The provider accepts the code only with the redirect address sent earlier and the verifier
    // whose hash was the challenge. There is no client secret, so the verifier is what proves that
    // both requests come from the same client.
    platform::UrlEncodedForm form;
    form.Add("grant_type", "authorization_code")
        .Add("code", code)
        .Add("redirect_uri", redirectUri)
        .Add("client_id", mOptions.clientId)
        .Add("code_verifier", verifier);
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = mOptions.baseUrl + "/token";
    request.SetForm(form);
    request.timeoutSeconds = 20;
    mHttp.Send(std::move(request), mLifetime.Bind([this, callback](const platform::HttpResponse& r) {
        ExternalSignInResult result;
        // With exceptions turned off, bad input gives a discarded value, which is not an object
        // and so falls into the error branch below.
        const auto json = nlohmann::json::parse(r.body, nullptr, false);
        if (!r.Ok() || !json.is_object()) {
            result.error =
                r.Ok() ? "the token answer does not parse" : "the token request failed: " + r.error;
        } else {
            // Gives an empty text for a missing member or one of another type, so an odd answer
            // does not throw inside the HTTP callback.
            auto text = [&](const char* key) {
                auto it = json.find(key);
                return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            ExternalToken token;
            // The identity token wins when both are present, and the access token serves providers
            // that send no other.
            token.token = !text("id_token").empty() ? text("id_token") : text("access_token");
            token.userId = text("user_id");
            token.email = text("email");
            token.name = text("name");
            if (auto it = json.find("expires_in"); it != json.end() && it->is_number())
                token.expiresIn = it->get<double>();
            token.permissions = SplitScopes(text("granted_scopes"));
            if (token.token.empty()) {
                result.error = "the token answer has no token";
            } else {
                // Stored before the callback runs, so CurrentToken already gives the new token
                // there. A failed exchange does not reach this line and leaves an earlier token in
                // place.
                mToken = token;
                result.token = std::move(token);
            }
        }
        if (callback)
            callback(result);
    }));
}

void OAuthBrowserSignIn::GraphRequest(const std::string& query, GraphCallback callback) {
    // A service without graph reads gets the same answer as a missing token, and no request is
    // sent.
    if (!mToken || !mOptions.hasGraph) {
        if (callback)
            callback(std::nullopt, "not signed in");
        return;
    }
    platform::HttpRequest request = platform::HttpRequest::Get(mOptions.baseUrl + "/" + query);
    request.headers.emplace_back("Authorization", "Bearer " + mToken->token);
    request.timeoutSeconds = 20;
    // The handler captures only the callback, and the lifetime binding still ties it to this
    // object.
    mHttp.Send(std::move(request), mLifetime.Bind([callback](const platform::HttpResponse& r) {
        const auto json = nlohmann::json::parse(r.body, nullptr, false);
        if (!r.Ok() || !json.is_object()) {
            if (callback)
                callback(std::nullopt, r.Ok() ? "the answer does not parse" : r.error);
            return;
        }
        if (callback)
            callback(json, {});
    }));
}

}  // namespace Lumaro::Client::Authentication
