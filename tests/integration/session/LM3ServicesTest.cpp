// The dispatcher join and the queue of room requests against the stand-in dispatcher and room
// service: the join's messages, joins at the same time, requests waiting for a join, and the
// healing of refused requests.
#include "tests/integration/session/SessionTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

// Keeps every call of the join callback in order, so a test can check both the answer and how
// often it came. The callback holds a pointer to this object, so it must stay alive and in place
// until the answer has arrived.
struct JoinResult {
    std::vector<std::pair<bool, std::string>> calls;
    LM3Services::JoinCallback Callback() {
        return [this](bool ok, const std::string& message) { calls.emplace_back(ok, message); };
    }
};

// The two vectors grow together: index i in both belongs to the same call. A request that failed
// without being sent shows up as false with status 0.
struct RequestResult {
    std::vector<bool> results;
    std::vector<int> statuses;
    LM3Services::RequestCallback Callback() {
        return [this](const platform::HttpResponse& r, bool ok) {
            results.push_back(ok);
            statuses.push_back(r.statusCode);
        };
    }
};

class LM3ServicesTest : public SessionTest {
protected:
    // Leaves the session with a served join, which RoomUrl needs because it reads the dispatcher's
    // answer from mState. It also adds one to Joins(), so later counts in a test include it.
    void JoinOnce() {
        JoinResult join;
        mServices->SendToDispatch(mStack->JoinCode(), join.Callback());
        ASSERT_TRUE(PumpUntil([&] { return !join.calls.empty(); }));
        ASSERT_TRUE(join.calls[0].first) << join.calls[0].second;
    }
    // Builds the address from the game room URL the dispatcher handed out, so it may be called
    // only after a served join. With "/join" the result ends in "/room/", the room id and "/join".
    std::string RoomUrl(const std::string& rest = {}) const {
        return mState->Dispatch()->AppConfig.GameRoomUrl + "/room/" + mStack->RoomId() + rest;
    }
    platform::HttpRequest RoomJoinRequest() const {
        platform::UrlEncodedForm form;
        form.Add("deviceId", "player-1").Add("nickname", "Tester").Add("version", "mobile-app-1.2.3.4");
        return platform::HttpRequest::Post(RoomUrl("/join"), form.Encode(),
                                           platform::UrlEncodedForm::CONTENT_TYPE);
    }
    size_t Joins() const { return Records(RecordKind::Dispatch); }
};

TEST_F(LM3ServicesTest, JoinAnswersBecomeTheCallersMessage) {
    struct Case {
        const char* name;
        int status;  // of a scripted answer; 0: the dispatcher answers itself
        std::string body;
        bool success;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"served", 0, "", true, ""},
        {"unknown code", 404, R"({"message":"no"})", false, LM3Services::MSG_INVALID_JOIN_CODE},
        {"pod full", 403, "{}", false, LM3Services::MSG_POD_FULL},
        {"server failure", 500, "{}", false, LM3Services::MSG_SERVER_ERROR},
        {"answer not JSON", 200, "<html>", false, LM3Services::MSG_SERVER_ERROR},
        {"answer without room", 200, R"({"type":"success","data":{}})", false, LM3Services::MSG_SERVER_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault left over from the case before would answer this join too. Status 0 adds none,
        // so the dispatcher's own answer is tested.
        mStack->HttpFaults().Clear();
        if (c.status)
            AddFault(Fault::Answer(Routes::Dispatch, c.status, c.body).Times(1));
        JoinResult join;
        mServices->SendToDispatch(mStack->JoinCode(), join.Callback());
        ASSERT_TRUE(PumpUntil([&] { return !join.calls.empty(); }));
        // Waiting ends at the first callback; settling gives a wrong second one time to arrive, so
        // the size check below means exactly once.
        Settle();
        ASSERT_EQ(join.calls.size(), 1u);
        EXPECT_EQ(join.calls[0], std::make_pair(c.success, c.message));
    }
    // Of the six cases just the 403 one may log this event.
    EXPECT_EQ(mLog.Count("AnalyticsManager: LogEvent room_join_full"), 1);
    // Five joins failed after the served one, and the room from that first answer must still be in
    // the state.
    EXPECT_EQ(mState->Dispatch()->RoomId, mStack->RoomId());

    // No dispatcher at all.
    LM3Services offline(mHttp, *mState, mIdentity, mAnalytics,
                        [] { return std::string("http://127.0.0.1:1/"); });
    JoinResult join;
    // Nothing is expected to listen on port 1, so the request ends without an HTTP status. That
    // must give the network message, not the server error used for a 500.
    offline.SendToDispatch("ABC", join.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !join.calls.empty(); }));
    EXPECT_EQ(join.calls[0], std::make_pair(false, std::string(LM3Services::MSG_NETWORK_ERROR)));
}

TEST_F(LM3ServicesTest, JoinBodyCarriesThePlayerAndTheCodeIsOneEscapedPathSegment) {
    mUsers->SetNickname("Carriage\rReturn\r");
    mIdentity.SetAvatarId(7);
    JoinOnce();
    auto record = mStack->Recorded().Get(RecordKind::Dispatch).back();
    // Both carriage returns are dropped, the inner one as well as the trailing one, before the
    // name is sent.
    EXPECT_EQ(record["nickname"], "CarriageReturn");
    EXPECT_EQ(record["id"], mUsers->Uid());
    EXPECT_EQ(record["avatarId"], 7);

    // A code with a slash and a query character stays inside its segment.
    JoinResult join;
    mServices->SendToDispatch("AB/C?x=1", join.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !join.calls.empty(); }));
    // This message shows that the request reached the dispatcher's join route. Unescaped, the
    // slash or the question mark would have cut the code short, and the record below would not
    // hold it whole.
    EXPECT_EQ(join.calls[0].second, LM3Services::MSG_INVALID_JOIN_CODE);
    EXPECT_EQ(mStack->Recorded().Get(RecordKind::Dispatch).back()["joinCode"], "AB/C?x=1");
}

TEST_F(LM3ServicesTest, JoinsAtTheSameTimeWaitAndAreAnswered) {
    // The delay holds the first join open, so the second call meets it in flight. Without Times it
    // also covers the pair of joins further down.
    AddFault(Fault::Delay(Routes::Dispatch, 0.3));
    JoinResult first, second, other;
    mServices->SendToDispatch(mStack->JoinCode(), first.Callback());
    mServices->SendToDispatch(mStack->JoinCode(), second.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !first.calls.empty() && !second.calls.empty(); }));
    Settle();
    EXPECT_EQ(first.calls, (std::vector<std::pair<bool, std::string>>{{true, ""}}));
    // Both callers get the same answer from a single request, as the count of one join confirms.
    EXPECT_EQ(second.calls, first.calls);
    EXPECT_EQ(Joins(), 1u);

    // A join with another code runs after the one in flight and answers for its own code.
    mServices->SendToDispatch(mStack->JoinCode(), first.Callback());
    // The same JoinResult is used again for the first code, so its new answer is the second entry,
    // index 1.
    mServices->SendToDispatch("NOPE42", other.Callback());
    ASSERT_TRUE(PumpUntil([&] { return first.calls.size() == 2 && !other.calls.empty(); }));
    Settle();
    EXPECT_TRUE(first.calls[1].first);
    EXPECT_EQ(other.calls,
              (std::vector<std::pair<bool, std::string>>{{false, LM3Services::MSG_INVALID_JOIN_CODE}}));
    // The code asked for last is the one reported, even though its join failed.
    EXPECT_EQ(mServices->JoinCode(), "NOPE42");
}

TEST_F(LM3ServicesTest, RoomRequestsWaitForTheJoinInProgress) {
    JoinOnce();
    AddFault(Fault::Delay(Routes::Dispatch, 0.3).Times(1));
    JoinResult join;
    RequestResult room;
    mServices->SendToDispatch(mStack->JoinCode(), join.Callback());
    mServices->SendRequest(platform::HttpRequest::Get(RoomUrl()), room.Callback());
    // Checked before the loop is pumped: the request is already in the queue, and nothing has gone
    // to the room service.
    EXPECT_EQ(mServices->QueuedRequests(), 1u);
    EXPECT_EQ(Sent(RoomUrl()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !room.results.empty(); }));
    Settle();
    EXPECT_EQ(join.calls.size(), 1u);
    EXPECT_EQ(room.results, std::vector<bool>{true});
    EXPECT_EQ(Sent(RoomUrl()), 1);

    // A join that fails fails the requests that waited for it, without sending them.
    AddFault(Fault::Answer(Routes::Dispatch, 500).Times(1));
    RequestResult failed;
    // A join may be started without a callback; its failure still reaches the waiting request.
    mServices->SendToDispatch(mStack->JoinCode(), nullptr);
    mServices->SendRequest(platform::HttpRequest::Get(RoomUrl()), failed.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !failed.results.empty(); }));
    Settle();
    EXPECT_EQ(failed.results, std::vector<bool>{false});
    EXPECT_EQ(failed.statuses, std::vector<int>{0});
    // Still the one sending from the first half, so the failed request never left the queue for
    // the network.
    EXPECT_EQ(Sent(RoomUrl()), 1);
}

TEST_F(LM3ServicesTest, RefusedRequestIsHealedByOneJoinAndKeepsItsForm) {
    JoinOnce();
    AddFault(Fault::Answer(RoomPath("/join"), 401).Only("POST").Times(1));
    RequestResult result;
    mServices->SendRequest(RoomJoinRequest(), result.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !result.results.empty(); }));
    Settle();
    EXPECT_EQ(result.results, std::vector<bool>{true});
    // One join from JoinOnce and one that heals the refusal.
    EXPECT_EQ(Joins(), 2u);
    EXPECT_EQ(mLog.Count("LM3Services: jwt expired"), 1);
    // The second sending is the same form POST.
    auto joins = mStack->Recorded().Get(RecordKind::RoomJoin);
    // The refused POST was answered by the fault and left no record, so the single entry is the
    // repeated one.
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["deviceId"], "player-1");
    EXPECT_EQ(joins[0]["version"], "mobile-app-1.2.3.4");
}

TEST_F(LM3ServicesTest, RefusedCredentialIsRenewedOnceBeforeTheJoinOrRequestGoesAgain) {
    // Tokens may have been granted during set-up, so the counts below are taken relative to this
    // number.
    const size_t grants = Records(RecordKind::Token);
    // The dispatcher no longer accepts the stored credential (the services were restarted).
    AddFault(Fault::Answer(Routes::Dispatch, 401).Times(1));
    JoinOnce();
    EXPECT_EQ(Records(RecordKind::Token) - grants, 1u);
    EXPECT_EQ(Joins(), 1u) << "the refused join is not served";

    // A room path refusing it: renewed, joined again, then the request goes out again.
    AddFault(Fault::Answer(RoomPath("/join"), 401).Only("POST").Times(1));
    RequestResult result;
    mServices->SendRequest(RoomJoinRequest(), result.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !result.results.empty(); }));
    Settle();
    EXPECT_EQ(result.results, std::vector<bool>{true});
    EXPECT_EQ(Records(RecordKind::Token) - grants, 2u);
    EXPECT_EQ(Joins(), 2u);

    // Refused again after its renewal: the join fails, with no second renewal.
    AddFault(Fault::Answer(Routes::Dispatch, 401).Times(2));
    // Traced: the first 401 causes a renewal, the second 401 ends the join. Grants go from 2 to 3,
    // and the log line has appeared once for each of the three parts of this test.
    JoinResult join;
    mServices->SendToDispatch(mStack->JoinCode(), join.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !join.calls.empty(); }));
    EXPECT_FALSE(join.calls[0].first);
    EXPECT_EQ(Records(RecordKind::Token) - grants, 3u);
    EXPECT_EQ(mLog.Count("LM3Services: the credential was refused, renewing it"), 3);
}

TEST_F(LM3ServicesTest, RefusalsThatHealingCannotMendAreReportedOnce) {
    JoinOnce();
    struct Case {
        const char* name;
        std::string body;
        size_t joins;  // dispatcher joins after the first
        int sends;
    };
    // "max capacity" is final at once; any other refusal is healed once, then reported.
    const std::vector<Case> cases = {
        {"room full", R"({"message":"room at max capacity"})", 0, 1},
        {"refused again after healing", R"({"message":"no"})", 1, 2},
    };
    size_t joinsBefore = Joins();
    int sendsBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault below has no limit on its uses, so it has to be removed before the next case
        // sets its own body.
        mStack->HttpFaults().Clear();
        AddFault(Fault::Answer(RoomPath("/join"), 403, c.body).Only("POST"));
        RequestResult result;
        mServices->SendRequest(RoomJoinRequest(), result.Callback());
        ASSERT_TRUE(PumpUntil([&] { return !result.results.empty(); }));
        Settle();
        // Moves time on so that a delayed retry would show in the counts.
        Advance(1);
        EXPECT_EQ(result.results, std::vector<bool>{false});
        EXPECT_EQ(result.statuses, std::vector<int>{403});
        // For the second case: POST refused, one join, POST refused again, which makes one join
        // and two sends. The baselines are then reset so that each case counts its own traffic.
        EXPECT_EQ(Joins() - joinsBefore, c.joins);
        EXPECT_EQ(Sent("/join") - sendsBefore, c.sends);
        joinsBefore = Joins();
        sendsBefore = Sent("/join");
    }
}

TEST_F(LM3ServicesTest, RequestRefusedDuringTheHealingJoinWaitsForIt) {
    JoinOnce();
    // Both refusals arrive while the join that heals the first one is still being answered.
    AddFault(Fault::Answer(RoomPath(), 401).Only("GET").Times(2));
    AddFault(Fault::Delay(Routes::Dispatch, 0.4).Times(1));
    RequestResult a, b;
    mServices->SendRequest(platform::HttpRequest::Get(RoomUrl()), a.Callback());
    mServices->SendRequest(platform::HttpRequest::Get(RoomUrl()), b.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !a.results.empty() && !b.results.empty(); }));
    Settle();
    EXPECT_EQ(a.results, std::vector<bool>{true});
    EXPECT_EQ(b.results, std::vector<bool>{true});
    // The join from JoinOnce plus one healing join shared by both requests; a join for each
    // refusal would make three.
    EXPECT_EQ(Joins(), 2u);
    // Each GET is served once, on its second sending.
    EXPECT_EQ(Records(RecordKind::RoomData), 2u);
}

}  // namespace
}  // namespace Lumaro::Client::testing
