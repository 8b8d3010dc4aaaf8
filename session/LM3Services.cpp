/*
 * Exchanges a join code for the room's dispatch data and sends room requests first in, first out;
 * a new request is held while a join or a credential renewal runs. One join is in flight at a
 * time, with at most one more pending behind it, and its answer decides whether the queue is sent,
 * kept or failed. A refused request goes back to the queue and leads to another join, after a
 * renewal if the refusal was a 401 and an auth controller is set. Shared state is settled before
 * waiting callbacks run, because they may call back in.
 */
#include "session/LM3Services.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Networking {

using platform::Debug::Log;
using platform::Debug::LogError;

namespace {

bool IsAuthorisationRefusal(const platform::HttpResponse& response) {
    // The status code, not the error text: a transport message may hold "401" in a port number.
    return response.statusCode == 401 || response.statusCode == 403;
}

platform::HttpResponse Unsent(const platform::HttpRequest& request, std::string reason) {
    platform::HttpResponse response;
    response.url = request.url;
    response.error = std::move(reason);
    return response;
}

}  // namespace

LM3Services::LM3Services(platform::IHttpClient& http, SessionState& state, Users::IPlayerIdentity& identity,
                         IAnalyticsManager& analytics, UrlSource dispatcherUrl)
    : mHttp(http),
      mState(state),
      mIdentity(identity),
      mAnalytics(analytics),
      mDispatcherUrl(std::move(dispatcherUrl)) {}

// The address is asked for at each join, so a changed environment takes effect with the next one.
LM3Services::LM3Services(platform::IHttpClient& http, SessionState& state, Users::IPlayerIdentity& identity,
                         IAnalyticsManager& analytics)
    : LM3Services(http, state, identity, analytics, [] { return Lumaro::Config::DispatcherUrl(); }) {}

LM3Services::~LM3Services() = default;

void LM3Services::SendToDispatch(std::string joinCode, JoinCallback callback) {
    // Remembered even if this join has to wait: UpdatePlayerInfo and the healing of refused
    // requests join with the latest code asked for.
    mJoinCode = joinCode;
    Join join{std::move(joinCode), {}};
    if (callback)
        join.callbacks.push_back(std::move(callback));
    if (!mJoinInFlight) {
        sendJoinCodeToDispatcher(std::move(join));
        return;
    }
    // Sharing is allowed only while nothing is pending. With A in flight and B pending, a new
    // request for A replaces B as the next join, and B's callers then receive A's second answer.
    if (join.code == mJoinInFlight->code && !mNextJoin) {
        for (auto& waiting : join.callbacks)
            mJoinInFlight->callbacks.push_back(std::move(waiting));
        return;
    }
    // The newest code wins; everyone waiting for a later join gets its answer.
    if (!mNextJoin)
        mNextJoin = Join{};
    mNextJoin->code = join.code;
    for (auto& waiting : join.callbacks)
        mNextJoin->callbacks.push_back(std::move(waiting));
}

void LM3Services::UpdatePlayerInfo(JoinCallback callback) {
    SendToDispatch(mJoinCode, std::move(callback));
}

void LM3Services::sendJoinCodeToDispatcher(Join join) {
    auto& users = mState.UserContext();
    std::string nickname = users.Nickname();
    std::erase(nickname, '\r');
    nlohmann::ordered_json body = {
        {"id", users.Uid()}, {"nickname", nickname}, {"avatarId", mIdentity.AvatarId()}};

    // The code is encoded so that its characters cannot alter the path. The replace handler
    // matters for the nickname: with the default one, dump throws on invalid UTF-8.
    platform::HttpRequest request = platform::HttpRequest::Put(
        mDispatcherUrl() + JOIN_PATH + platform::PercentEncode(join.code),
        body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "application/json");
    platform::SetHeader(request.headers, Lumaro::Config::KEY_AUTHORIZATION, mState.Credential());
    request.timeoutSeconds = Lumaro::Config::RequestTimeout;

    // Set before sending, since onJoinAnswer takes the join from here, even if the client
    // completes at once.
    mJoinInFlight = std::move(join);
    mHttp.Send(std::move(request),
               mLifetime.Bind([this](const platform::HttpResponse& response) { onJoinAnswer(response); }));
}

void LM3Services::onJoinAnswer(const platform::HttpResponse& response) {
    Log("LM3Services: sendJoinCodeToDispatcher - " + response.body);
    Join finished = std::move(*mJoinInFlight);
    mJoinInFlight.reset();

    bool success = false;
    std::string message;
    if (response.statusCode == 0) {
        message = MSG_NETWORK_ERROR;
    } else if (response.statusCode == 401 && mAuth && !finished.renewed) {
        // A credential the services no longer accept (their signing key changed): renewed once,
        // then the same join goes out again. Requests keep waiting for it meanwhile.
        finished.renewed = true;
        // The join stays in flight during the renewal, so callers with the same code can still
        // attach and other codes become the next join. The continuation therefore takes it back
        // from the member instead of capturing it. A second 401 finds renewed set and ends as a
        // server error.
        mJoinInFlight = std::move(finished);
        renewCredentialThen([this] {
            Join again = std::move(*mJoinInFlight);
            mJoinInFlight.reset();
            sendJoinCodeToDispatcher(std::move(again));
        });
        return;
    } else if (response.statusCode == 404) {
        message = MSG_INVALID_JOIN_CODE;
    } else if (response.statusCode == 403) {
        mAnalytics.LogEvent("room_join_full");
        message = MSG_POD_FULL;
    } else if (!response.Ok()) {
        message = MSG_SERVER_ERROR;
    } else {
        std::string reason;
        // A successful status with an unreadable body counts as a failed join and leaves the
        // stored dispatch data as it was.
        if (auto data = ParseDispatchAnswer(response.body, &reason)) {
            mState.SetDispatch(std::move(*data));
            success = true;
        } else {
            LogError("LM3Services: sendJoinCodeToDispatcher - " + reason);
            message = MSG_SERVER_ERROR;
        }
    }

    if (mNextJoin) {
        // Queued requests wait for the join that follows.
        Join next = std::move(*mNextJoin);
        mNextJoin.reset();
        sendJoinCodeToDispatcher(std::move(next));
    } else if (success) {
        sendQueuedRequests();
    } else {
        failQueued(message);
    }

    // Runs last and on a local join, so a callback may start a new join without disturbing this
    // one.
    for (auto& callback : finished.callbacks)
        callback(success, message);
}

void LM3Services::SendRequest(platform::HttpRequest request, RequestCallback callback) {
    mQueue.push_back(LM3WebRequest{std::move(request), std::move(callback), 0, std::nullopt});
    if (!mJoinInFlight && !mRenewing)
        sendQueuedRequests();
}

// The count is taken first, so a request put back during the pass waits for a later one; the empty
// check covers a queue that shrinks meanwhile.
void LM3Services::sendQueuedRequests() {
    const size_t count = mQueue.size();
    for (size_t i = 0; i < count && !mQueue.empty(); ++i) {
        LM3WebRequest record = std::move(mQueue.front());
        mQueue.pop_front();
        Log("LM3Services: sendWebRequest " + record.Request.url);
        platform::SetHeader(record.Request.headers, Lumaro::Config::KEY_AUTHORIZATION, mState.Credential());
        if (record.Request.timeoutSeconds <= 0)
            record.Request.timeoutSeconds = Lumaro::Config::RequestTimeout;
        // A copy goes out while the record keeps the original, which is needed to send the request
        // again after a refusal.
        platform::HttpRequest request = record.Request;
        mHttp.Send(std::move(request), mLifetime.Bind([this, record = std::move(record)](
                                                          const platform::HttpResponse& response) mutable {
            onRequestDone(std::move(record), response);
        }));
    }
}

void LM3Services::onRequestDone(LM3WebRequest record, const platform::HttpResponse& response) {
    if (response.Ok()) {
        if (record.Callback)
            record.Callback(response, true);
        return;
    }
    LogError(fmt::format("LM3Services: sendWebRequest ({0}) - {1} - {2} - {3}", record.Request.url,
                         response.statusCode, response.error, response.body));
    // For example, a first 403 arrives with Heals 0 and is queued again with Heals 1; a second one
    // meets the limit of 1 and is reported to the caller.
    if (!IsAuthorisationRefusal(response) || response.body.find(MAX_CAPACITY) != std::string::npos ||
        record.Heals >= MAX_HEALS_PER_REQUEST) {
        if (record.Callback)
            record.Callback(response, false);
        return;
    }
    Log("LM3Services: jwt expired");
    ++record.Heals;
    record.Refusal = response;
    // The request is sent again as it was (method, body, content type); only the credential is
    // set anew when it goes out.
    const bool renew = response.statusCode == 401 && mAuth;
    mQueue.push_back(std::move(record));
    // The running join's answer will send or fail the queue, so no second join is started.
    if (mJoinInFlight)
        return;
    if (!renew) {
        sendJoinCodeToDispatcher(Join{mJoinCode, {}});
        return;
    }
    // Joining again with a credential the services refuse would be refused too: renew it first.
    renewCredentialThen([this] {
        // Several requests refused with 401 each leave a continuation here; the first starts the
        // join and the rest find it in flight. The join is marked renewed, so a 401 to it does not
        // start another renewal.
        if (!mJoinInFlight)
            sendJoinCodeToDispatcher(Join{mJoinCode, {}, true});
    });
}

void LM3Services::SetAuthController(Authentication::AuthController* auth) {
    mAuth = auth;
    mTokenRefreshed = {};
    mGuestTokenRefreshed = {};
    if (!auth)
        return;
    mTokenRefreshed = auth->OnTokenRefresh.Subscribe([this](bool success, int64_t) { onRenewed(success); });
    mGuestTokenRefreshed =
        auth->OnGuestTokenRefresh.Subscribe([this](bool success, int64_t) { onRenewed(success); });
}

// Needs mAuth to be set, which both callers check. The flag is raised before the auth call so that
// an immediate answer is not ignored by onRenewed.
void LM3Services::renewCredentialThen(std::function<void()> next) {
    mAfterRenewal.push_back(std::move(next));
    if (mRenewing)
        return;
    mRenewing = true;
    Log("LM3Services: the credential was refused, renewing it");
    if (mState.UserContext().IsLoggedIn()) {
        mAuth->RefreshToken();
    } else {
        mAuth->RequestGuestCredential(nullptr);
    }
}

void LM3Services::onRenewed(bool success) {
    // Token refreshes started elsewhere raise the same events and are ignored unless a renewal is
    // awaited.
    if (!mRenewing)
        return;
    mRenewing = false;
    if (success) {
        Log("LM3Services: credential renewed");
    } else {
        LogError("LM3Services: the credential could not be renewed");
    }
    // Whatever the outcome, the join or request goes out once more and reports its own answer.
    auto waiting = std::exchange(mAfterRenewal, {});
    for (auto& next : waiting)
        next();
    // If no join was started above, nothing else would send the requests held back during the
    // renewal.
    if (!mJoinInFlight && !mRenewing)
        sendQueuedRequests();
}

void LM3Services::failQueued(const std::string& reason) {
    std::deque<LM3WebRequest> failed;
    // Emptied before any callback runs, so a request made by a callback enters a fresh queue and
    // is not failed with these.
    failed.swap(mQueue);
    for (auto& record : failed) {
        if (!record.Callback)
            continue;
        if (record.Refusal) {
            record.Callback(*record.Refusal, false);
        } else {
            record.Callback(Unsent(record.Request, "The room join did not succeed: " + reason), false);
        }
    }
}

}  // namespace Lumaro::Client::Networking
