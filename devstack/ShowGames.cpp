/*
 * Implements the two playable games as small state machines driven by the runner. Start opens the
 * first round or question, OnInput reacts to a player's message, and Tick moves on once mDeadline
 * has passed. Messages leave through Send, points go through mContext.Award, and setting mFinished
 * tells the runner that the game is over. All times are the runner's clock in seconds, passed in
 * as now.
 */
#include "devstack/ShowGames.h"

#include <vector>

namespace Lumaro::DevStack {

using Json = nlohmann::ordered_json;

// Puts the type first and the game's instance id second, then the remaining fields: for instance
// 7, {"type": "reveal", "index": 0} becomes {"type": "reveal", "game": 7, "index": 0}. The data
// must have a "type". The message is also kept as mLastState for players who join later.
void ShowGame::Send(Json data) {
    Json message = {{"type", data["type"]}, {"game", mGame.instanceId}};
    for (auto& [key, value] : data.items())
        if (key != "type")
            message[key] = value;
    mLastState = message;
    mContext.Broadcast(message);
}

namespace {

// Rounds of "get ready", then an armed button; the first press wins the round.
class BuzzerGame final : public ShowGame {
public:
    using ShowGame::ShowGame;

    void Start(double now) override {
        // Content without "rounds" gives 3 rounds, and zero or a negative number is raised to 1.
        mRounds = std::max(1, mGame.content.value("rounds", 3));
        BeginRound(1, now);
    }

    void OnInput(const std::string& player, const nlohmann::json& input, double now) override {
        // A press counts only while the button is armed and only for the current round, so early
        // presses and late ones from the round before are dropped. EndRound leaves Armed, which is
        // why a second press cannot win too.
        if (mPhase != Phase::Armed || input.value("type", "") != "buzz" || input.value("round", 0) != mRound)
            return;
        mContext.Award(player, POINTS_PER_WIN);
        EndRound(Json{{"player", player}, {"nickname", mContext.Nickname(player)}}, now);
    }

    // Takes at most one step per call and sets the next deadline from now. With the default
    // timings, a round nobody wins lasts about 2 + 10 + 4 = 16 seconds.
    void Tick(double now) override {
        if (now < mDeadline || mFinished)
            return;
        switch (mPhase) {
            case Phase::Ready:
                mPhase = Phase::Armed;
                mDeadline = now + mTimings.roundSeconds;
                Send({{"type", "round"}, {"round", mRound}, {"rounds", mRounds}, {"armed", true}});
                break;
            case Phase::Armed:
                // A null winner tells the controllers that time ran out.
                EndRound(nullptr, now);
                break;
            case Phase::Result:
                if (mRound < mRounds)
                    BeginRound(mRound + 1, now);
                else
                    mFinished = true;
                break;
        }
    }

private:
    enum class Phase { Ready, Armed, Result };

    void BeginRound(int round, double now) {
        mRound = round;
        mPhase = Phase::Ready;
        mDeadline = now + mTimings.armDelaySeconds;
        Send({{"type", "round"}, {"round", mRound}, {"rounds", mRounds}, {"armed", false}});
    }

    void EndRound(Json winner, double now) {
        mPhase = Phase::Result;
        mDeadline = now + mTimings.revealSeconds;
        Send({{"type", "roundResult"}, {"round", mRound}, {"winner", winner}});
    }

    int mRounds = 1;
    int mRound = 0;
    Phase mPhase = Phase::Ready;
    double mDeadline = 0;
};

// Questions with choices; each is revealed when every player answered or the time is up.
class QuizGame final : public ShowGame {
public:
    using ShowGame::ShowGame;

    void Start(double now) override {
        mQuestions = mGame.content.value("questions", Json::array());
        // Without questions the game ends at once; Ask(0) would otherwise read past the end of the
        // array.
        if (mQuestions.empty()) {
            mFinished = true;
            return;
        }
        Ask(0, now);
    }

    void OnInput(const std::string& player, const nlohmann::json& input, double now) override {
        if (mRevealing || input.value("type", "") != "answer" || input.value("index", -1) != mIndex)
            return;
        const auto choice = input.find("choice");
        if (choice == input.end() || !choice->is_number_integer())
            return;
        // The first answer counts.
        mAnswers.emplace(player, choice->get<int>());
        // Every player the runner knows counts here, so a single silent player makes the question
        // run until its deadline.
        if (mAnswers.size() >= mContext.PlayerCount())
            Reveal(now);
    }

    void Tick(double now) override {
        if (now < mDeadline || mFinished)
            return;
        if (!mRevealing) {
            Reveal(now);
        } else if (mIndex + 1 < static_cast<int>(mQuestions.size())) {
            Ask(mIndex + 1, now);
        } else {
            mFinished = true;
        }
    }

private:
    void Ask(int index, double now) {
        mIndex = index;
        mRevealing = false;
        mAnswers.clear();
        mDeadline = now + mTimings.questionSeconds;
        const Json& question = mQuestions[static_cast<size_t>(index)];
        Send({{"type", "question"},
              {"index", index},
              {"count", mQuestions.size()},
              {"text", question.value("text", "")},
              {"choices", question.value("choices", Json::array())},
              {"picture", question.value("picture", "")},
              {"seconds", mTimings.questionSeconds}});
    }

    // Reached from OnInput when all have answered, or from Tick when time is up. Setting
    // mRevealing closes the question to further input and makes the next Tick move on, so points
    // are given once per question.
    void Reveal(double now) {
        mRevealing = true;
        mDeadline = now + mTimings.revealSeconds;
        const int correct = mQuestions[static_cast<size_t>(mIndex)].value("answer", -1);
        for (const auto& [player, choice] : mAnswers)
            if (choice == correct)
                mContext.Award(player, POINTS_PER_WIN);
        Send({{"type", "reveal"}, {"index", mIndex}, {"correct", correct}});
    }

    Json mQuestions;
    int mIndex = -1;
    bool mRevealing = false;
    std::map<std::string, int> mAnswers;
    double mDeadline = 0;
};

}  // namespace

// Templates are matched by exact name; the runner skips a game for which this returns null.
std::unique_ptr<ShowGame> MakeShowGame(const GameDef& game, const ShowTimings& timings,
                                       GameContext& context) {
    if (game.templateName == "buzzer")
        return std::make_unique<BuzzerGame>(game, timings, context);
    if (game.templateName == "quiz")
        return std::make_unique<QuizGame>(game, timings, context);
    return nullptr;
}

}  // namespace Lumaro::DevStack
