#pragma once
// The dispatcher's join endpoint, and the queue through which the connection controller sends its
// authenticated room requests. A join code is exchanged for the room's dispatch data; every room
// request carries the player's access credential, and a request refused because that credential is
// stale is healed by joining again with the last join code and sending it once more.
//
// Rules of the queue:
// - while a join is in progress, room requests wait for it; its success sends them, its failure
//   fails them (unless another join follows at once);
// - a request refused with 401 or 403 is healed at most once; one join heals every request
//   refused meanwhile; a refusal whose body says "max capacity" is reported at once and not retried;
// - every callback is called exactly once.
//
// Main thread; completions arrive there.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AuthController.h"
#include "analytics/AnalyticsManager.h"
#include "foundation/Component.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"
#include "session/IPlayerIdentity.h"
#include "session/SessionState.h"

namespace Lumaro::Client::Networking {

class LM3Services final : public Lumaro::Component {
public:
    using JoinCallback = std::function<void(bool success, const std::string& message)>;
    // The finished exchange (for a request that could not be sent, one with status 0 and the
    // reason as its error) and whether it ended without error.
    using RequestCallback = std::function<void(const platform::HttpResponse& response, bool success)>;
    using UrlSource = std::function<std::string()>;

    static constexpr const char* MSG_NETWORK_ERROR =
        "Network error, could not submit join code at this time.";
    static constexpr const char* MSG_INVALID_JOIN_CODE = "Invalid join code.";
    static constexpr const char* MSG_POD_FULL =
        "POD is full. Please try a different POD:\n\n1. Exit full screen mode by pressing Escape in your "
        "PC/Mac.\n2. Click the Switch Pods button.";
    static constexpr const char* MSG_SERVER_ERROR = "Server error.";
    static constexpr const char* JOIN_PATH = "app/join/";
    static constexpr const char* MAX_CAPACITY = "max capacity";
    static constexpr int MAX_HEALS_PER_REQUEST = 1;

    struct LM3WebRequest {
        platform::HttpRequest Request;
        RequestCallback Callback;
        int Heals = 0;
        // The refusal that sent the request back to the queue, reported if it cannot be healed.
        std::optional<platform::HttpResponse> Refusal;
    };

    // The collaborators must outlive the services. `dispatcherUrl` gives the selected
    // environment's dispatcher address (with its trailing "/").
    LM3Services(platform::IHttpClient& http, SessionState& state, Users::IPlayerIdentity& identity,
                IAnalyticsManager& analytics, UrlSource dispatcherUrl);
    LM3Services(platform::IHttpClient& http, SessionState& state, Users::IPlayerIdentity& identity,
                IAnalyticsManager& analytics);
    ~LM3Services() override;
    LM3Services(const LM3Services&) = delete;
    LM3Services& operator=(const LM3Services&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;

    // Remembers the code and joins. A join asked for while one is in progress waits for it: with
    // the same code it shares its answer, with another code it runs right after it.
    void SendToDispatch(std::string joinCode, JoinCallback callback);
    // Joins again with the current code, so the dispatcher learns a new nickname or avatar.
    void UpdatePlayerInfo(JoinCallback callback);
    // Queues a prepared room request and sends the queue (unless a join is in progress).
    void SendRequest(platform::HttpRequest request, RequestCallback callback);

    // Renews the stored credential as the portal pipeline does (a refresh-token grant for a
    // signed-in user, a new guest credential otherwise). With it, a 401 from the dispatcher or a
    // room path renews the credential once before the join or the request is tried again.
    void SetAuthController(Authentication::AuthController* auth);
    bool RenewingCredential() const { return mRenewing; }

    const std::string& JoinCode() const { return mJoinCode; }
    bool JoinInProgress() const { return mJoinInFlight.has_value(); }
    size_t QueuedRequests() const { return mQueue.size(); }

private:
    struct Join {
        std::string code;
        std::vector<JoinCallback> callbacks;  // empty callbacks are not kept
        bool renewed = false;                 // the credential was renewed for it after a 401
    };

    void sendJoinCodeToDispatcher(Join join);
    void onJoinAnswer(const platform::HttpResponse& response);
    void sendQueuedRequests();
    void onRequestDone(LM3WebRequest record, const platform::HttpResponse& response);
    void failQueued(const std::string& reason);
    // Starts a renewal (or joins the one running); `next` runs when it is over, whatever its outcome.
    void renewCredentialThen(std::function<void()> next);
    void onRenewed(bool success);

    platform::IHttpClient& mHttp;
    SessionState& mState;
    Users::IPlayerIdentity& mIdentity;
    IAnalyticsManager& mAnalytics;
    UrlSource mDispatcherUrl;

    std::string mJoinCode;
    std::optional<Join> mJoinInFlight;
    std::optional<Join> mNextJoin;  // asked for with another code while one was in flight
    std::deque<LM3WebRequest> mQueue;
    Authentication::AuthController* mAuth = nullptr;
    bool mRenewing = false;
    std::vector<std::function<void()>> mAfterRenewal;
    Subscription mTokenRefreshed;
    Subscription mGuestTokenRefreshed;
    // Completions of a destroyed instance find it expired and do nothing.
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Networking
