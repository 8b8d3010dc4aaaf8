// The request pipeline and the authentication controller against the stand-in token service and
// portal over loopback, with a stepped clock.
#include "accounts/tests/AccountsTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

using platform::LogType;

class PortalPipelineTest : public AccountsTest {
protected:
    // A scoped operation whose route any valid token may call.
    void Ask(Outcome& outcome) { mPortal->GetRemoteConfiguration("", outcome.Callback()); }
    // Waits for at least n callbacks, so a surplus one does not show here. Tests that need an
    // exact number compare the results or the count afterwards.
    bool Arrived(const Outcome& outcome, size_t n = 1) {
        return PumpUntil([&] { return outcome.Count() >= n; });
    }
};

TEST_F(PortalPipelineTest, FirstStartMakesOneGuestRequestAndThenDrainsTheQueue) {
    StartApp();
    Outcome first, second;
    Ask(first);
    Ask(second);
    // Neither request can go out yet, because the start has no stored record to work with and the
    // guest token is still being fetched.
    EXPECT_EQ(mPortal->QueuedRequests(), 2u);
    ASSERT_TRUE(Arrived(first) && Arrived(second));
    EXPECT_EQ(first.results, std::vector<bool>{true});
    EXPECT_EQ(second.results, std::vector<bool>{true});
    EXPECT_EQ(Grants("client_credentials"), 1u);
    // The start has already begun the guest request, so each of the two Ask calls finds it
    // pending, logs this once and starts no grant of its own.
    EXPECT_EQ(mCapture.Count(LogType::Warning,
                             "Portal: credentials are null, but authentication is already pending."),
              2);
    // Queued with "Authorization: *" and sent with the new token.
    auto sent = PortalRequests(ApiPath("/client_configurations"));
    ASSERT_EQ(sent.size(), 2u);
    for (auto& r : sent)
        EXPECT_EQ(r["authorization"], "bearer");
    ASSERT_NE(mUsers->Credentials(), nullptr);
    EXPECT_TRUE(mSecrets.Get(OAuthCredentials::StorageKey(DeviceId())).has_value());
    EXPECT_FALSE(mPrefs.HasKey(OAuthCredentials::StorageKey(DeviceId()))) << "never in the plain store";
}

TEST_F(PortalPipelineTest, ValidStoredRecordNeedsNoTokenRequest) {
    CreateApp();  // creates the device id
    // 3600 s is far above the ten seconds under which a request waits for a renewal, so nothing
    // but the stored record is needed to send.
    StoreRecord(DeviceId(), "public", 3600);
    DestroyApp();
    StartApp();
    EXPECT_TRUE(mPortal->IsReadyToSendRequests());
    Outcome outcome;
    Ask(outcome);
    ASSERT_TRUE(Arrived(outcome));
    EXPECT_EQ(outcome.results, std::vector<bool>{true});
    // No request to the token service at all shows that the token came from storage.
    EXPECT_EQ(mStack->GetRecords().Count(DevStack::RecordKind::Token), 0u);
}

TEST_F(PortalPipelineTest, ExpiredStoredRecordIsRenewedAtStart) {
    CreateApp();
    StoreRecord(DeviceId(), "public", 3600);
    DestroyApp();
    mClock.Advance(3600);  // the record is loaded fresh, then the app runs for an hour
    CreateApp();
    // The two advances add up to 7200 s for a record of 3600 s, so it has run out whether its
    // lifetime counts from storing or from loading.
    mClock.Advance(3600);
    // Creating and starting are separate steps here because the clock has to move between them.
    mAuth->Start();
    EXPECT_FALSE(mPortal->IsReadyToSendRequests());
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    EXPECT_EQ(Grants("client_credentials"), 1u);
}

// A lifetime the app cannot use makes the record expired at once: the next request renews first.
TEST_F(PortalPipelineTest, UnusableLifetimeMakesTheNextRequestRenewFirst) {
    // The last case matters because 12.5 read as a number would leave more than ten seconds and
    // the request would go out at once. It has to be rejected whole, not cut to 12.
    for (const Json& lifetime : {Json("0"), Json(0), Json("soon"), Json("12.5")}) {
        SCOPED_TRACE(lifetime.dump());
        // The round before ended with a good renewed record, which would let this start skip the
        // token request.
        ForgetRecord(DeviceId());
        const int before = TokenRequests();
        AddFault(TokenPath(), 200, TokenAnswer("guest", "public", lifetime), 0, 1);
        StartApp();
        // Readiness does not look at the time left: the pipeline is ready with a token that has
        // already run out, and the check is made when a request is sent.
        ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
        ASSERT_TRUE(mUsers->Credentials()->IsExpiringSoon());
        Outcome outcome;
        Ask(outcome);
        EXPECT_EQ(outcome.Count(), 0u) << "held back for the renewal";
        ASSERT_TRUE(Arrived(outcome));
        EXPECT_EQ(outcome.results, std::vector<bool>{true});
        // One request is the guest grant at start, the other the renewal. The count runs on over
        // the rounds, hence the difference.
        EXPECT_EQ(TokenRequests() - before, 2);
        EXPECT_FALSE(mUsers->Credentials()->IsExpiringSoon());
        DestroyApp();
    }
}

TEST_F(PortalPipelineTest, RequestWithLessThanTenSecondsLeftWaitsForRenewalButTokenUrlDoesNot) {
    CreateApp();
    // 15 s is enough for the start to accept the record without renewing it; the step of 6 s below
    // then takes it under the limit of ten.
    StoreRecord(DeviceId(), "public", 15);
    mStack->Portal().AddExternalIdentity("facebook", "fb-token", "fb-user", "fb@lumaro.example");
    DestroyApp();
    StartApp();
    ASSERT_TRUE(mPortal->IsReadyToSendRequests());
    Step(6);  // 9 s left

    Outcome scoped;
    Ask(scoped);
    bool exchanged = false, exchangeOk = false;
    // This call goes to the portal's token URL, which is exempt from the wait, so it leaves at
    // once while the scoped request stays in the queue.
    mPortal->RequestFacebookLoginAsync(Facebook("fb-token", "42", "fb@lumaro.example"),
                                       [&](const auto&, const platform::HttpResponse*, bool ok) {
                                           exchanged = true;
                                           exchangeOk = ok;
                                       });
    EXPECT_TRUE(mCapture.Contains("Portal: token is expiring soon, queuing request to " + Portal::ApiUrl() +
                                  "/client_configurations"));
    EXPECT_EQ(mPortal->QueuedRequests(), 1u) << "only the scoped request waits";
    // The exchange and the renewal may finish in either order, so both have to be over before the
    // grants are counted.
    ASSERT_TRUE(
        PumpUntil([&] { return exchanged && scoped.Count() == 1 && !mAuth->AuthenticationPending(); }));
    EXPECT_TRUE(exchangeOk);
    EXPECT_EQ(scoped.results, std::vector<bool>{true});
    EXPECT_EQ(Grants("client_credentials"), 1u);
}

// A 401 queues the request for one renewal; refused again after it, the request fails for good.
TEST_F(PortalPipelineTest, UnauthorizedAnswerRenewsOnceAndResends) {
    struct Case {
        int refusals;  // answers refused with 401; -1: every one
        std::vector<bool> results;
    };
    // With two refusals the first sends of a and b use them up: each callback gets false, the
    // renewal runs, and the re-send gives true. With -1 the re-send is refused as well, so each
    // gets false twice and there is no third try. The caller hears of the first refusal in both
    // cases.
    for (const Case& c : {Case{2, {false, true}}, Case{-1, {false, false}}}) {
        SCOPED_TRACE(c.refusals);
        ForgetRecord(DeviceId());
        // The grant count below is absolute, so the records of the round before have to go. A
        // fault left over would also hit this round's start.
        mStack->GetRecords().Clear();
        mStack->GetFaults().Clear();
        StartApp();
        // The start's own grant has to be finished before the delay is added, or it would use up
        // the fault meant for the renewal.
        ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
        // The renewal stays in flight a moment, so both refusals arrive while it is pending.
        AddFault(TokenPath(), 0, {}, 0.3, 1);
        AddFault(PortalPath("/client_configurations"), 401, "{}", 0, c.refusals);
        Outcome a, b;
        Ask(a);
        Ask(b);
        ASSERT_TRUE(Arrived(a, c.results.size()) && Arrived(b, c.results.size()));
        // Leaves time for a surplus callback or another send to show up, so the comparisons below
        // also prove that nothing more came.
        Settle();
        EXPECT_EQ(a.results, c.results);
        EXPECT_EQ(b.results, c.results);
        EXPECT_EQ(Grants("client_credentials"), 2u) << "one guest token at start, one renewal for both";
        EXPECT_EQ(mPortal->QueuedRequests(), 0u);
        DestroyApp();
    }
}

// Requests that waited for the first token are not renewed yet: a 401 on their first send still
// renews and re-sends them, also after a guest answer whose lifetime the app cannot use.
TEST_F(PortalPipelineTest, FirstRefusalAfterTheFirstTokenStillRenewsAndResends) {
    // A usable and an unusable lifetime: in the second round the token has run out on arrival, yet
    // the requests waiting for it must still keep their one renewal.
    for (const Json& lifetime : {Json(3600), Json("0")}) {
        SCOPED_TRACE(lifetime.dump());
        CreateApp();  // the device id the guest token is for
        DestroyApp();
        // Without a stored record the start has to ask for a guest token, and the two requests
        // below wait for that first one.
        ForgetRecord(DeviceId());
        mStack->GetFaults().Clear();
        AddFault(TokenPath(), 200, TokenAnswer(DeviceId(), "public", lifetime), 0, 1);
        // Two refusals, one for the first send of a and one for that of b; the re-sends get the
        // normal answer.
        AddFault(PortalPath("/client_configurations"), 401, "{}", 0, 2);
        StartApp();
        Outcome a, b;
        Ask(a);
        Ask(b);
        ASSERT_TRUE(Arrived(a, 2) && Arrived(b, 2));
        Settle();
        EXPECT_EQ(a.results, (std::vector<bool>{false, true}));
        EXPECT_EQ(b.results, (std::vector<bool>{false, true}));
        // This text would mean that waiting for the first token had been counted as the request's
        // one renewal, and the 401 would then have been final.
        EXPECT_FALSE(mCapture.Contains("refused again after a token renewal"));
        EXPECT_EQ(mPortal->QueuedRequests(), 0u);
        DestroyApp();
    }
}

TEST_F(PortalPipelineTest, UnauthorizedOnTheTokenUrlIsAPlainFailure) {
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    // Taken after the start's own grant, so any increase later would come from the refused
    // exchange.
    const size_t grants = Grants("client_credentials");
    AddFault(std::string(DevStack::Routes::Portal) + "/oauth/token", 401);
    int calls = 0;
    mPortal->RequestAppleLoginAsync(Apple("apple-token"),
                                    [&](const auto&, const platform::HttpResponse*, bool ok) {
                                        ++calls;
                                        EXPECT_FALSE(ok);
                                    });
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    // A wrongly queued call would be sent again after a renewal; the pause gives that time to
    // happen before the calls and grants are counted.
    Settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mPortal->QueuedRequests(), 0u);
    EXPECT_EQ(Grants("client_credentials"), grants);
}

TEST_F(PortalPipelineTest, ServerErrorOnRenewalStartsAnotherRenewal) {
    // Only the guest request made at start fails, so the retry can succeed.
    AddFault(TokenPath(), 500, "{}", 0, 1);
    StartApp();
    Outcome outcome;
    Ask(outcome);
    // The failure has to be seen before the clock moves, since the pause before the retry begins
    // with it.
    ASSERT_TRUE(PumpUntil([&] { return mCapture.Contains("Portal: Guest token refresh fail - 500"); }));
    // A failed renewal does not fail the requests waiting for it; they stay queued for the next
    // attempt.
    EXPECT_EQ(outcome.Count(), 0u);
    Step(Portal::RENEWAL_RETRY_FIRST_DELAY);
    ASSERT_TRUE(Arrived(outcome));
    EXPECT_EQ(outcome.results, std::vector<bool>{true});
    EXPECT_EQ(TokenRequests(), 2);
}

TEST_F(PortalPipelineTest, RefusedRefreshTokenOffersSignOut) {
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    bool signedIn = false;
    mAuth->LoginWithEmail(kUserName, kUserPassword,
                          [&](const platform::HttpResponse*, bool ok) { signedIn = ok; });
    ASSERT_TRUE(PumpUntil([&] { return signedIn; }));
    ASSERT_TRUE(mUsers->IsLoggedIn());
    EXPECT_EQ(mUsers->Uid(), kUserUid);

    // Used up by the refresh below, so the guest token needed after the sign-out is not refused
    // too.
    AddFault(TokenPath(), 400, R"({"error":"invalid_grant"})", 0, 1);
    mPortal->refreshToken();
    ASSERT_TRUE(PumpUntil([&] { return !mDialogs.Open().empty(); }));
    ASSERT_EQ(mDialogs.Open().size(), 1u);
    const auto& dialog = mDialogs.Open().back();
    EXPECT_EQ(dialog.title, "Login Required");
    EXPECT_EQ(dialog.body, "You have been logged out.");
    EXPECT_EQ(dialog.confirmText, "Confirm");
    EXPECT_EQ(dialog.cancelText, "Cancel");
    // There is no action behind Cancel, so the sign-out below depends on Confirm.
    EXPECT_FALSE(dialog.cancelAction);

    bool loggedOut = false;
    // Subscribed before the dialog is confirmed, so the event cannot be missed.
    auto subscription = mAuth->OnLoggedOut.Subscribe([&] { loggedOut = true; });
    ASSERT_TRUE(mDialogs.Confirm());
    ASSERT_TRUE(PumpUntil([&] { return loggedOut; }));
    // Checked without further waiting: once the event has been seen, the device's default user is
    // current again and its token can be used.
    EXPECT_EQ(mUsers->Uid(), DeviceId());
    EXPECT_FALSE(mUsers->IsLoggedIn());
    EXPECT_TRUE(mPortal->IsReadyToSendRequests());
    EXPECT_EQ(mStack->GetRecords().Count(DevStack::RecordKind::Logout), 1u);
}

TEST_F(PortalPipelineTest, SignOutWithoutAnswerStillReturnsToAGuestToken) {
    StartApp();
    bool signedIn = false;
    mAuth->LoginWithEmail(kUserName, kUserPassword,
                          [&](const platform::HttpResponse*, bool ok) { signedIn = ok; });
    ASSERT_TRUE(PumpUntil([&] { return signedIn; }));
    // The service answers the logout with 503. Leaving the signed-in user must not depend on that
    // call succeeding.
    AddFault(std::string(DevStack::Routes::Auth) + "/logout", 503);
    bool loggedOut = false;
    auto subscription = mAuth->OnLoggedOut.Subscribe([&] { loggedOut = true; });
    mAuth->Logout();
    ASSERT_TRUE(PumpUntil([&] { return loggedOut; }));
    EXPECT_EQ(mUsers->Uid(), DeviceId());
    ASSERT_NE(mUsers->Credentials(), nullptr);
    EXPECT_FALSE(mUsers->IsLoggedIn());
}

// No HTTP status at all (nothing listens): renewals are retried with growing pauses, and queued
// requests fail after a bounded wait instead of hanging on.
TEST_F(PortalPipelineTest, RenewalWithoutAnswerIsRetriedAndQueuedRequestsFailInTime) {
    // Started only to learn a free port and stopped again, so connections to that port find no
    // listener and no HTTP status can come back.
    platform::linux_impl::MhdHttpServer closed;
    ASSERT_TRUE(
        closed.Start({}, [](const platform::HttpServerRequest&) { return platform::HttpServerResponse{}; }));
    const std::string deadUrl = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/auth/";
    closed.Stop();
    Configure(deadUrl);

    StartApp();
    Outcome outcome;
    Ask(outcome);
    // Status 0 in the log stands for no HTTP answer, in contrast to the 500 and 403 of other
    // tests.
    ASSERT_TRUE(PumpUntil([&] { return mCapture.Contains("Portal: Guest token refresh fail - 0"); }));
    double waited = 0;
    // The attempt made at start has already failed, so the count begins at one.
    int attempts = 1;
    double delay = Portal::RENEWAL_RETRY_FIRST_DELAY;
    // The bound of four times the limit ends the loop if the queued request is never failed; the
    // check after the loop then reports it.
    while (outcome.Count() == 0 && waited < 4 * Portal::QUEUED_REQUEST_WAIT_LIMIT) {
        // Steps exactly one pause, then waits for that attempt to fail, because the next pause
        // starts only from there.
        Step(delay);
        waited += delay;
        ++attempts;
        ASSERT_TRUE(PumpUntil([&] {
            return mCapture.Count(LogType::Log, "Portal: Guest token refresh fail - 0") >= attempts;
        }));
        // Mirrors the pipeline's own pauses: d, 2d, 4d and so on up to the maximum. If the growth
        // there changes, this line has to change with it, or the steps no longer meet the retries.
        delay = std::min(delay * 2, Portal::RENEWAL_RETRY_MAX_DELAY);
    }
    ASSERT_EQ(outcome.results, std::vector<bool>{false});
    EXPECT_GE(waited, Portal::QUEUED_REQUEST_WAIT_LIMIT);
    // The time moves in whole pauses, so the failure may be seen up to one pause after the limit;
    // two of the longest leave some room.
    EXPECT_LE(waited, Portal::QUEUED_REQUEST_WAIT_LIMIT + 2 * Portal::RENEWAL_RETRY_MAX_DELAY);
    EXPECT_LT(attempts, 12) << "the pauses grow";

    // The service comes back: the next retry succeeds and requests flow again.
    Configure(mStack->AuthUrl());
    // The loop has already set the delay to the pause that is now running, so this one step
    // reaches the next retry.
    Step(delay);
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    Outcome later;
    Ask(later);
    ASSERT_TRUE(Arrived(later));
    EXPECT_EQ(later.results, std::vector<bool>{true});
}

// A token service that never answers counts as no answer at all: the renewal is tried again.
TEST_F(PortalPipelineTest, SilentTokenServiceTimesOutAndIsTriedAgain) {
    // Has to be set before the start, and must be shorter than the 5 s hold below so that the app
    // gives up first.
    mTokenTimeout = 0.5;
    // Status 0 leaves the answer itself as it is and only holds it back. The count of one lets the
    // second attempt through.
    AddFault(TokenPath(), 0, {}, 5, 1);
    StartApp();
    Outcome outcome;
    Ask(outcome);
    ASSERT_TRUE(PumpUntil([&] { return mCapture.Contains("Portal: Guest token refresh fail - 0"); }));
    Step(Portal::RENEWAL_RETRY_FIRST_DELAY);
    ASSERT_TRUE(Arrived(outcome));
    EXPECT_EQ(outcome.results, std::vector<bool>{true});
}

// A token service whose every token is expired on arrival: a request waits for one renewal and
// then goes out, instead of queueing for a renewal again and again.
TEST_F(PortalPipelineTest, RequestWaitsForOneRenewalOnlyWhenEveryTokenIsShortLived) {
    // Given without a count, so the renewal gets the same expired token as the start.
    AddFault(TokenPath(), 200, TokenAnswer("guest", "public", "0"));
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    Outcome outcome;
    Ask(outcome);
    ASSERT_TRUE(Arrived(outcome));
    EXPECT_EQ(outcome.results, std::vector<bool>{true});
    // One grant at start and one renewal. After that renewal the token is again about to expire,
    // but the request has had its wait and is sent with it.
    EXPECT_EQ(TokenRequests(), 2);
}

TEST_F(PortalPipelineTest, LateAnswerReportsFailureExactlyOnce) {
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    AddFault(PortalPath("/client_configurations"), 0, {}, 30, 1);
    Outcome outcome;
    Ask(outcome);
    // Lets the request get under way before the clock is moved.
    Settle(0.1);
    // Stops half a second before the timeout, where nothing may be reported yet; the next step of
    // 1 s ends half a second past it.
    Step(Config::RequestTimeout - 0.5);
    EXPECT_EQ(outcome.Count(), 0u);
    Step(1);
    ASSERT_EQ(outcome.results, std::vector<bool>{false});
    mStack->GetFaults().Clear();  // the stand-in lets the held answer go
    ASSERT_TRUE(PumpUntil([&] {
        return mCapture.Contains("Portal: request to '" + Portal::ApiUrl() +
                                 "/client_configurations' timed out");
    }));
    // A second full timeout passes after the late answer, so neither that answer nor a leftover
    // timer can have called back again.
    Step(Config::RequestTimeout);
    Settle();
    EXPECT_EQ(outcome.Count(), 1u);
}

TEST_F(PortalPipelineTest, NoNetworkFailsAtOnceAndQueuesNothing) {
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    mReachability.Set(false);
    Outcome outcome;
    Ask(outcome);
    // Nothing is pumped after Ask, so the failure has to be reported from within the call itself.
    EXPECT_EQ(outcome.results, std::vector<bool>{false});
    EXPECT_EQ(mPortal->QueuedRequests(), 0u);
    EXPECT_TRUE(mCapture.Contains("Portal: cannot complete web request as there's no internet."));
}

TEST_F(PortalPipelineTest, TokenWithoutPublicScopeIsNotSent) {
    CreateApp();
    // The lifetime is ample, so the scope alone decides: the record holds "lumaro" where the call
    // needs "public".
    StoreRecord(DeviceId(), "lumaro", 3600);
    DestroyApp();
    StartApp();
    Outcome outcome;
    mPortal->GetIPLocationAsync(outcome.Callback());
    EXPECT_EQ(outcome.results, std::vector<bool>{false});
    EXPECT_TRUE(mCapture.Contains("Current token is not permitted to make API request for scope: lumaro"));
    EXPECT_TRUE(PortalRequests().empty());
}

// A request queued while a sign-in is under way goes out once the sign-in makes the pipeline
// ready; otherwise it would wait for a renewal nobody starts.
TEST_F(PortalPipelineTest, ReadyForRequestsSendsWhatIsQueued) {
    // Unlike a 500 or a missing answer, a refused grant is not retried, which leaves the queued
    // request with nothing to release it but the sign-in.
    AddFault(TokenPath(), 403, "{}", 0, 1);  // the guest grant is refused
    StartApp();
    Outcome outcome;
    Ask(outcome);
    ASSERT_TRUE(PumpUntil([&] { return mCapture.Contains("Portal: Guest token refresh fail - 403"); }));
    EXPECT_EQ(mPortal->QueuedRequests(), 1u);
    bool signedIn = false;
    mAuth->LoginWithEmail(kUserName, kUserPassword,
                          [&](const platform::HttpResponse*, bool ok) { signedIn = ok; });
    ASSERT_TRUE(Arrived(outcome));
    // Only the queued request was waited for, so this also shows that the sign-in had reported its
    // success by the time that answer was in.
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(outcome.results, std::vector<bool>{true});
    // The request was queued as a guest's but carries the signed-in user: the token is chosen when
    // it is sent, not when it is queued.
    EXPECT_EQ(PortalRequests(ApiPath("/client_configurations")).back()["sub"], kUserUid);
}

TEST_F(PortalPipelineTest, TokenAnswersThatDoNotParseAreFailedSignIns) {
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    const std::string guestUid = mUsers->Uid();
    mStack->Portal().AddExternalIdentity("facebook", "fb-token", "fb-user", "fb@lumaro.example");
    // No JSON, JSON that is not an object, an object without an access token, and an access token
    // that is not text.
    for (const char* answer : {"not json", "[]", R"({"token_type":"Bearer"})", R"({"access_token":5})"}) {
        SCOPED_TRACE(answer);
        AddFault(std::string(DevStack::Routes::Portal) + "/oauth/token", 200, answer, 0, 1);
        int calls = 0;
        // Starts as true so that only the callback can turn it false.
        bool success = true;
        mPortal->RequestFacebookLoginAsync(Facebook("fb-token", "1", ""),
                                           [&](const auto&, const platform::HttpResponse*, bool ok) {
                                               ++calls;
                                               success = ok;
                                           });
        ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
        EXPECT_FALSE(success);
        EXPECT_FALSE(mUsers->IsLoggedIn()) << "the guest record stays";

        // The same answer again for the e-mail sign-in, which asks the token service directly
        // instead of going through the portal's exchange.
        AddFault(TokenPath(), 200, answer, 0, 1);
        bool done = false;
        mAuth->LoginWithEmail(kUserName, kUserPassword, [&](const platform::HttpResponse*, bool ok) {
            done = true;
            success = ok;
        });
        ASSERT_TRUE(PumpUntil([&] { return done; }));
        EXPECT_FALSE(success);
        EXPECT_EQ(mUsers->Uid(), guestUid);
    }
    // A token naming no user is refused too, and the current user stays.
    nlohmann::json noSub = {
        {"access_token", "x." + platform::Base64UrlEncode(R"({"scope":"public user"})") + ".y"},
        {"expires_in", 3600},
        {"scope", "public user"}};
    // Scope, lifetime and the three-part form are all in order, so the absent "sub" is the one
    // reason for the refusal.
    AddFault(TokenPath(), 200, noSub.dump(), 0, 1);
    bool done = false, success = true;
    mAuth->LoginWithEmail(kUserName, kUserPassword, [&](const platform::HttpResponse*, bool ok) {
        done = true;
        success = ok;
    });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_FALSE(success);
    EXPECT_EQ(mUsers->Uid(), guestUid);
}

// The guest answer arrives after an e-mail sign-in switched the user: it belongs to the device's
// default user, and the signed-in user keeps its token.
TEST_F(PortalPipelineTest, TokenAnswerIsStoredOnTheUserWhoAskedForIt) {
    AddFault(TokenPath(), 0, {}, 1.0, 1);
    StartApp();  // the guest request, held back by the stand-in
    const std::string deviceId = DeviceId();
    // The fault leaves the list once the guest request has taken it. Signing in sooner could let
    // the e-mail grant, which uses the same path, be held instead.
    ASSERT_TRUE(PumpUntil([&] { return mStack->GetFaults().List().empty(); })) << "the guest request is held";
    bool signedIn = false;
    mAuth->LoginWithEmail(kUserName, kUserPassword,
                          [&](const platform::HttpResponse*, bool ok) { signedIn = ok; });
    // The sign-in overtakes the held guest request, so the wait also covers the guest answer that
    // comes after it.
    ASSERT_TRUE(PumpUntil([&] { return signedIn && !mAuth->AuthenticationPending(); }));
    EXPECT_EQ(mUsers->Uid(), kUserUid);
    EXPECT_TRUE(mUsers->IsLoggedIn());
    auto guest = OAuthCredentials::Load(mStorage, deviceId);
    ASSERT_TRUE(guest.has_value());
    // The "user" scope tells the two records apart: had the late answer gone to the current user,
    // it would be missing from the record checked below.
    EXPECT_FALSE(guest->HasScope("user"));
    auto user = OAuthCredentials::Load(mStorage, kUserUid);
    ASSERT_TRUE(user.has_value());
    EXPECT_TRUE(user->HasScope("user"));
}

TEST_F(PortalPipelineTest, SignInLogsOnlyTheUserAndTheScope) {
    StartApp();
    bool signedIn = false;
    mAuth->LoginWithEmail(kUserName, kUserPassword,
                          [&](const platform::HttpResponse*, bool ok) { signedIn = ok; });
    ASSERT_TRUE(PumpUntil([&] { return signedIn; }));
    EXPECT_TRUE(mCapture.Contains(std::string("AuthController: LoginWithEmail - sub: ") + kUserUid +
                                  ", scope: public user offline_access"));
    EXPECT_FALSE(mCapture.Contains("\"iss\"")) << "the payload is not logged";
}

TEST_F(PortalPipelineTest, EveryRequestCarriesTheLocale) {
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    Outcome a, b, c;
    // Three ways into the pipeline: a GET without headers from the caller, a GET with the caller's
    // own, and the e-mail call.
    mPortal->sendGetRequestWithUrl(Portal::ApiUrl() + "/avatars/images/1.png", a.Callback(),
                                   Portal::API_PUBLIC);
    HeaderMap headers = Portal::DefaultHeader();
    // A locale set by the caller must not win; the portal has to see the app's own on this request
    // too.
    headers.emplace_back("locale", "xx");
    mPortal->sendGetRequestWithUrl(Portal::ApiUrl() + "/client_configurations", headers, b.Callback(), "");
    mPortal->SendEmailAsync(std::vector<std::string>{"support@lumaro.example"}, std::nullopt, "Hi", "Body",
                            {}, c.Callback());
    ASSERT_TRUE(Arrived(a) && Arrived(b) && Arrived(c));
    auto sent = PortalRequests();
    ASSERT_EQ(sent.size(), 3u);
    for (auto& r : sent) {
        EXPECT_TRUE(r["hasLocale"].get<bool>()) << r.dump();
        EXPECT_EQ(r["locale"], kLocale) << r.dump();
    }
}

TEST_F(PortalPipelineTest, EmptyFieldMapSendsTheDummyField) {
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    Outcome outcome;
    mPortal->sendPostRequestWithUrl(Portal::ApiUrl() + "/suggest_nickname?nickname=ACE", FormFields{},
                                    Portal::DefaultHeader(), outcome.Callback(), Portal::API_PUBLIC);
    ASSERT_TRUE(Arrived(outcome));
    auto sent = PortalRequests(ApiPath("/suggest_nickname"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    // The made-up pair keeps the body from being empty. The nickname travels in the URL and does
    // not count as a field.
    EXPECT_EQ(sent[0]["fields"], Json::parse(R"([["dummy","dummy"]])"));
    EXPECT_EQ(sent[0]["contentType"], "application/x-www-form-urlencoded");
}

TEST_F(PortalPipelineTest, EnvironmentSwitchRenewsTheToken) {
    StartApp();
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    Config::SetLocalEnvironment();
    // Checked before any pumping: the switch itself takes the readiness away, and the new guest
    // token restores it later.
    EXPECT_FALSE(mPortal->IsReadyToSendRequests());
    ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    EXPECT_EQ(Grants("client_credentials"), 2u);
}

}  // namespace
}  // namespace Lumaro::Client::testing
