// The show runner on a real stand-in bus, played by a phone that speaks the bus as the app does.
#include "devstack/ShowRunner.h"

#include <gtest/gtest.h>

#include <mutex>

#include <thread>

#include "bus/BusClient.h"
#include "devstack/BusServer.h"

namespace Lumaro::DevStack {
namespace {

using Json = nlohmann::json;
using BusClient::ByteArray;
using BusClient::RoomBusConnection;

// Two games with one win each: a one-round buzzer (11) and a one-question quiz (12). A player who
// takes both ends on 2 * POINTS_PER_WIN.
Playlist TestPlaylist() {
    Playlist playlist;
    playlist.name = "test";
    GameDef buzzer;
    buzzer.instanceId = 11;
    buzzer.templateName = "buzzer";
    buzzer.title = "Buzz";
    buzzer.content = {{"rounds", 1}};
    buzzer.assets = {{"button", "img-button"}};
    GameDef quiz;
    quiz.instanceId = 12;
    quiz.templateName = "quiz";
    quiz.title = "Quiz";
    // The answer is a zero-based index into the choices, so 2 means "4".
    quiz.content = {{"questions", {{{"text", "Two and two?"}, {"choices", {"3", "5", "4"}}, {"answer", 2}}}}};
    playlist.games = {buzzer, quiz};
    return playlist;
}

// A phone on the bus: what the room sends it, as room commands and as controller data.
class Phone final : public BusClient::PlayerBusClientHandler, public BusClient::ControllerHandler {
public:
    // Blocks until the handshake and the player id are both confirmed, so a constructed phone is
    // ready to send and receive. A constructor can't use the ASSERT macros, which return from the
    // function, so a failure is recorded and the test runs on.
    Phone(const std::string& address, std::string deviceId)
        : mDeviceId(std::move(deviceId)), mClient(this, {}, {}, {}) {
        mClient.ActiveController = this;
        mClient.ConnectUsingTCP(address, BusClient::PeerType::Player, R"({"PlayerID":")" + mDeviceId + "\"}",
                                false, std::nullopt);
        EXPECT_TRUE(Step([&] { return mConnected; })) << "handshake";
        mClient.AssignToPlayerID(mDeviceId);
        EXPECT_TRUE(Step([&] { return mPlayerIdSet; })) << "player id";
    }

    // The app's player information message.
    void Announce(const std::string& credential, const std::string& deviceId = {}) {
        // An empty deviceId announces the phone's own id.
        const Json record = {{"_deviceId", deviceId.empty() ? mDeviceId : deviceId},
                             {"_nickname", "Nick " + mDeviceId},
                             {"_nicknameId", 7},
                             {"_avatarId", 3},
                             {"jwt", credential}};
        SendRaw("{ \"102\" : " + record.dump() + "}");
    }
    // Stamps the phone's own id over any "player" in the input; a message that names somebody else
    // has to go through SendRaw.
    void Input(Json input) {
        input["player"] = mDeviceId;
        SendRaw(input.dump());
    }
    void SendRaw(const std::string& text) {
        // A failed ASSERT leaves only this helper: the test is marked failed, but the caller
        // continues.
        ASSERT_TRUE(mClient.SendToRoom(BusClient::BufferInfo(ByteArray(text.begin(), text.end()))));
    }

    // Drives the client on the test's thread until done() holds, or gives up with false after five
    // seconds. The condition is checked before the first Update, so one that already holds returns
    // at once.
    bool Step(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mClient.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Waits for the next unread message of a kind that matches; earlier ones of that kind are skipped.
    Json WaitCommand(const std::function<bool(const Json&)>& match) {
        return WaitIn(mCommands, mCommandsRead, match);
    }
    Json WaitController(const std::function<bool(const Json&)>& match) {
        return WaitIn(mControllerData, mControllerRead, match);
    }

    void Connected(RoomBusConnection&, int32_t) override { mConnected = true; }
    bool Disconnected(RoomBusConnection&) override { return true; }
    bool OnData(RoomBusConnection&, const ByteArray& bytes) override {
        // Parsing throws on malformed JSON, so a bad payload can't pass as a stored message.
        mCommands.push_back(Json::parse(bytes.begin(), bytes.end()));
        return true;
    }
    bool OnControllerData(RoomBusConnection&, const ByteArray& bytes) override {
        mControllerData.push_back(Json::parse(bytes.begin(), bytes.end()));
        return true;
    }
    bool OnTopPlayers(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    bool OnLatestScores(RoomBusConnection&, int32_t, const nlohmann::json&) override { return true; }
    void OnError(BusClient::Error, std::exception_ptr, const std::string&) override {}
    void OnCustomTargetSet(RoomBusConnection&, uint8_t, const std::optional<std::string>&) override {}
    void OnPlayersReady(RoomBusConnection&, const std::vector<ByteArray>&) override {}
    void OnSession(const std::string&) override {}
    void OnPlayerReject(BusClient::RejectReason) override {}
    void OnChatMessages(RoomBusConnection&, const std::vector<ByteArray>&) override {}
    bool OnLateJoinData(RoomBusConnection&, const ByteArray&) override { return true; }
    void OnPlayerIdSet(const std::string&) override { mPlayerIdSet = true; }

private:
    // The cursor is passed by reference and moves past skipped and matched messages alike, so a
    // later wait never sees them again. That is how a second wait for "100" finds the quiz and not
    // the buzzer loaded before it. On timeout the result is a null Json, which callers can test
    // with is_null().
    Json WaitIn(const std::vector<Json>& list, size_t& read, const std::function<bool(const Json&)>& match) {
        Json found;
        Step([&] {
            // Resumes where the last poll stopped, so messages that arrived since then are the
            // only ones examined.
            for (; read < list.size(); ++read) {
                if (match(list[read])) {
                    found = list[read++];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::string mDeviceId;
    BusClient::BusClient mClient;
    bool mConnected = false, mPlayerIdSet = false;
    std::vector<Json> mCommands, mControllerData;
    // One cursor per list: waiting for controller data consumes no commands, and the order between
    // the two kinds goes unchecked.
    size_t mCommandsRead = 0, mControllerRead = 0;
};

bool IsType(const Json& j, const char* type) {
    // A message without a "type" yields "" and matches no named type.
    return j.value("type", "") == type;
}

class ShowRunnerTest : public ::testing::Test {
protected:
    // Returns once the runner reports itself connected to the bus, so phones created afterwards
    // find it there.
    void StartRunner(ShowTimings timings = Quick()) {
        ShowRunnerOptions options;
        options.busAddress = bus.Address();
        options.timings = timings;
        // One pass through the playlist, so the show comes to rest in the "ended" phase that the
        // first test waits for.
        options.loop = false;
        // "Bearer ok-ID" passes as ID; anything else is refused.
        options.verifyPlayer = [](const std::string& credential) -> std::optional<std::string> {
            if (credential.rfind("Bearer ok-", 0) != 0)
                return std::nullopt;
            // The prefix is 10 characters long: "Bearer ok-dev-1" yields "dev-1".
            return credential.substr(10);
        };
        options.onShowEnded = [this](const std::vector<ShowResult>& r) {
            std::lock_guard guard(resultsLock);
            results = r;
        };
        runner = std::make_unique<ShowRunner>(options, room);
        runner->Start();
        ASSERT_TRUE(runner->WaitFor([](const Json& s) { return s["connected"] == true; }));
    }
    // Pauses that merely pass time are zero, while phases that players finish last 60 seconds.
    // That is far beyond the five seconds a phone waits, so a round or question that ends in time
    // was ended by input and not by its timer.
    static ShowTimings Quick() {
        ShowTimings t;
        t.lobbySeconds = t.armDelaySeconds = t.revealSeconds = t.scoresSeconds = 0;
        t.roundSeconds = t.questionSeconds = t.restartSeconds = 60;
        return t;
    }

    // The bus and the room are declared before the runner, so they are destroyed after it.
    BusServer bus;
    Room room{"room-1", "Test room", "CODE12", TestPlaylist()};
    std::unique_ptr<ShowRunner> runner;
    std::mutex resultsLock;  // guards results, written on the runner's thread
    std::vector<ShowResult> results;
};

TEST_F(ShowRunnerTest, PlaysThePlaylistAndKeepsTheScore) {
    StartRunner();
    Phone phone(bus.Address(), "dev-1");
    phone.Announce("Bearer ok-dev-1");

    const Json load = phone.WaitCommand([](const Json& j) { return j.contains("100"); });
    EXPECT_EQ(load["100"]["gameTemplate"], "buzzer");
    EXPECT_EQ(load["100"]["contentId"], "11");
    EXPECT_EQ(load["100"]["roomId"], "room-1");
    const Json armed =
        phone.WaitController([](const Json& j) { return IsType(j, "round") && j["armed"] == true; });
    EXPECT_EQ(armed["game"], 11);

    // Input a page could send by mistake is dropped without stopping the show.
    for (const std::string junk : {"not json", "[1,2]", R"({"102": 5})", R"({"102": "{broken"})",
                                   R"({"type": "buzz", "game": 11, "round": "one", "player": "dev-1"})",
                                   R"({"type": "buzz", "game": 11, "round": 1, "player": "someone-else"})",
                                   R"({"type": "buzz", "game": 99, "round": 1, "player": "dev-1"})"}) {
        // The samples cover text that isn't JSON, a non-object, player records of the wrong type,
        // a non-numeric round, a player other than the sender and an unknown game. The valid buzz
        // follows them on the same connection, so its result shows that the runner survived.
        phone.SendRaw(junk);
    }
    phone.Input({{"type", "buzz"}, {"game", 11}, {"round", 1}});
    const Json result = phone.WaitController([](const Json& j) { return IsType(j, "roundResult"); });
    EXPECT_EQ(result["winner"]["player"], "dev-1");
    EXPECT_EQ(result["winner"]["nickname"], "Nick dev-1");
    const Json firstScores = phone.WaitController([](const Json& j) { return IsType(j, "scores"); });
    // Not final, because the quiz is still to come; the scores after the last game carry true.
    EXPECT_EQ(firstScores["final"], false);
    EXPECT_EQ(firstScores["scores"][0]["score"], POINTS_PER_WIN);

    EXPECT_EQ(phone.WaitCommand([](const Json& j) { return j.contains("100"); })["100"]["gameTemplate"],
              "quiz");
    const Json question = phone.WaitController([](const Json& j) { return IsType(j, "question"); });
    EXPECT_EQ(question["text"], "Two and two?");
    EXPECT_FALSE(question.contains("answer")) << "the answer stays with the runner";
    // With every player answered the answer is revealed at once.
    phone.Input({{"type", "answer"}, {"game", 12}, {"index", 0}, {"choice", 2}});
    EXPECT_EQ(phone.WaitController([](const Json& j) { return IsType(j, "reveal"); })["correct"], 2);
    const Json finalScores = phone.WaitController([](const Json& j) { return IsType(j, "scores"); });
    EXPECT_EQ(finalScores["final"], true);
    EXPECT_EQ(finalScores["scores"][0]["score"], 2 * POINTS_PER_WIN);

    EXPECT_FALSE(phone.WaitCommand([](const Json& j) { return j.contains("-1000"); }).is_null());
    EXPECT_TRUE(runner->WaitFor([](const Json& s) { return s["phase"] == "ended"; }));
    // The results the leaderboard takes: the score and the right quiz answers.
    std::lock_guard guard(resultsLock);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].player, "dev-1");
    EXPECT_EQ(results[0].nickname, "Nick dev-1");
    EXPECT_EQ(results[0].score, 2 * POINTS_PER_WIN);
    // Only the quiz answer counts here: the buzzer win raised the score to two wins but isn't a
    // correct answer.
    EXPECT_EQ(results[0].corrects, 1);
}

// A player is admitted when the verifier accepts the credential and the id it yields equals the
// announced one. "Bearer forged" yields nothing, and "Bearer ok-dev-2" yields dev-2 against the
// announced dev-1.
TEST_F(ShowRunnerTest, TakesOnlyPlayersWhoseCredentialNamesThem) {
    ShowTimings timings = Quick();
    // A long lobby keeps the show in that phase while the player list is inspected.
    timings.lobbySeconds = 60;
    StartRunner(timings);
    Phone phone(bus.Address(), "dev-1");
    phone.Announce("Bearer forged");
    phone.Announce("Bearer ok-dev-2");  // someone else's credential
    phone.Announce("Bearer ok-dev-1");
    // The phone's messages go out as it is stepped.
    ASSERT_TRUE(phone.Step([&] { return runner->Snapshot()["phase"] == "lobby"; }));
    const Json players = runner->Snapshot()["players"];
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0]["player"], "dev-1");
}

TEST_F(ShowRunnerTest, LateJoinerGetsTheRunningGameAndItsState) {
    ShowTimings timings = Quick();
    timings.armDelaySeconds = 60;  // the first round stays at "get ready"
    StartRunner(timings);
    Phone first(bus.Address(), "dev-1");
    first.Announce("Bearer ok-dev-1");
    // The message itself is discarded, but the wait is needed: it ensures the round is already
    // open when the second phone connects, which makes that phone late.
    first.WaitController([](const Json& j) { return IsType(j, "round"); });

    Phone late(bus.Address(), "dev-2");
    late.Announce("Bearer ok-dev-2");
    EXPECT_EQ(late.WaitCommand([](const Json& j) { return j.contains("100"); })["100"]["contentId"], "11");
    // The next round message is 60 seconds away, so one that arrives within the wait must be the
    // current state sent to the newcomer.
    const Json state = late.WaitController([](const Json& j) { return IsType(j, "round"); });
    EXPECT_EQ(state["armed"], false);
    EXPECT_EQ(state["round"], 1);
}

TEST_F(ShowRunnerTest, PushedPlaylistReachesThePlayersAndTheRoom) {
    StartRunner();
    // This phone never announces itself: being connected is enough to receive the update. Its
    // constructor finishes before the push, so the message has a recipient.
    Phone phone(bus.Address(), "dev-1");
    Playlist encore;
    encore.name = "encore";
    GameDef game;
    game.instanceId = 31;
    game.templateName = "quiz";
    game.assets = {{"reel", "img-reel"}};
    encore.games = {game};
    runner->PushPlaylist(encore);

    const Json update = phone.WaitCommand([](const Json& j) { return j.contains("103"); });
    EXPECT_EQ(update["103"]["joincode"], "CODE12");
    // Compared as parsed JSON, so key order in the text doesn't matter.
    EXPECT_EQ(update["103"]["resources"], Json::parse(encore.Resources().dump()));
    // The room itself now lists the pushed game, keyed by its instance id as a string.
    EXPECT_EQ(room.RoomData()["resources"]["templates_instances"]["31"], "quiz");
}

}  // namespace
}  // namespace Lumaro::DevStack
