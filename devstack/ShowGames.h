#pragma once
// The demo show's games as the show runner plays them: a buzzer and a multiple-choice quiz. Each
// game talks to the players' controllers through its context and is stepped by the runner.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "devstack/DemoShow.h"

namespace Lumaro::DevStack {

struct ShowTimings {
    double lobbySeconds = 10;     // from the first player's arrival to the first game
    double armDelaySeconds = 2;   // buzzer: "get ready" before the button arms
    double roundSeconds = 10;     // buzzer: a round nobody buzzes in ends after this
    double questionSeconds = 20;  // quiz: time to answer
    double revealSeconds = 4;     // a round's winner or a question's answer stays this long
    double scoresSeconds = 6;     // the scores after each game
    double restartSeconds = 20;   // from the end of the playlist to the next run of the show
};

// One player's result of a played show.
struct ShowResult {
    std::string player;  // the user id the player announced (a guest's is its device id)
    std::string nickname;
    int score = 0;
    int corrects = 0;  // right quiz answers
};

class GameContext {
public:
    virtual ~GameContext() = default;
    // Controller data to every player.
    virtual void Broadcast(const nlohmann::ordered_json& data) = 0;
    virtual void Award(const std::string& player, int points) = 0;
    virtual size_t PlayerCount() const = 0;
    virtual std::string Nickname(const std::string& player) const = 0;
};

class ShowGame {
public:
    ShowGame(const GameDef& game, const ShowTimings& timings, GameContext& context)
        : mGame(game), mTimings(timings), mContext(context) {}
    virtual ~ShowGame() = default;

    virtual void Start(double now) = 0;
    // Input of a known player for this game instance.
    virtual void OnInput(const std::string& player, const nlohmann::json& input, double now) = 0;
    virtual void Tick(double now) = 0;

    bool Finished() const { return mFinished; }
    const GameDef& Definition() const { return mGame; }
    // The last controller data sent, for players who join while the game runs.
    const nlohmann::ordered_json& LastState() const { return mLastState; }

protected:
    void Send(nlohmann::ordered_json data);

    const GameDef mGame;
    const ShowTimings mTimings;
    GameContext& mContext;
    bool mFinished = false;
    nlohmann::ordered_json mLastState;
};

// Null for a template the runner cannot play.
std::unique_ptr<ShowGame> MakeShowGame(const GameDef& game, const ShowTimings& timings, GameContext& context);

inline constexpr int POINTS_PER_WIN = 100;

}  // namespace Lumaro::DevStack
