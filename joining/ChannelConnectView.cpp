/*
 * Fills the room screen each time it is entered and connects the room chat if that is wanted.
 * Enter reads the nickname and room afresh, sets up the chat and then asks for the season and
 * ranking, whose text arrives later through callbacks. Between entries the nickname follows its
 * change event. Except for the view, the collaborators are optional and are tested before use.
 */
#include "joining/ChannelConnectView.h"

#include <algorithm>
#include <cctype>

#include "platform/Debug.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Joining {

// Season "5" with a premium rank of 12 and a score of 340 gives "SEASON 5", "RANK 12" and "340
// POINTS" on three lines. Without a premium ranking only the season line remains, with its line
// break.
std::string LeaderboardLine(const std::string& season, const Leaderboard::SeasonalUserRank* ranking) {
    std::string text = "SEASON " + season + "\n";
    if (ranking && ranking->premium)
        text += "RANK " + std::to_string(ranking->rank) + "\n" + std::to_string(ranking->score) + " POINTS";
    return text;
}

ChannelConnectView::ChannelConnectView(UI::IElementSurface& surface, Collaborators collaborators)
    : ViewV2(UI::Type::ChannelConnect, surface), mC(std::move(collaborators)), mChatEnabled(mC.chatEnabled) {}

void ChannelConnectView::Initialize() {
    ViewV2::Initialize();
    if (mC.nicknameChanged)
        mNicknameSubscription = mC.nicknameChanged->Subscribe(
            [this](const std::string& nickname) { mC.view.SetNicknameText(nickname); });
}

void ChannelConnectView::Enter() {
    ViewV2::Enter();
    const auto nickname = mC.nickname ? mC.nickname() : std::nullopt;
    const Room room = mC.room ? mC.room() : Room{};
    mC.view.SetNicknameText(nickname.value_or(""));
    mC.view.SetRoomText(room.name);
    if (mC.tabBar)
        mC.tabBar->SelectTab(UI::Tab::Play);
    if (mC.chat) {
        mC.chat->SetChatInteractable(false);
        // The chat needs a name to connect with, so without a current user it stays off even when
        // enabled.
        if (mChatEnabled && nickname) {
            mC.chat->SetChatActive(true);
            // The channel is the join code in capitals, so "ab12" and "AB12" lead to the same
            // chat. The unsigned char matters because toupper is undefined for negative values.
            std::string channel = room.joinCode;
            std::transform(channel.begin(), channel.end(), channel.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            mC.chat->Connect(Chat::ConnectionConfig{room.chatServer, room.chatPort, channel}, *nickname);
        } else {
            mC.chat->SetChatActive(false);
        }
    }
    FetchRanking();
}

void ChannelConnectView::FetchRanking() {
    if (!mC.getSeasons || !mC.userRanking)
        return;
    const std::string product = Leaderboard::LeaderboardService::LMLive;
    mC.getSeasons(product, mLifetime.Bind([this, product](const Leaderboard::SeasonResponse* seasons,
                                                          bool ok) {
        if (!ok || !seasons) {
            platform::Debug::LogError("Failed to fetch user rankings");
            return;
        }
        // Copied into a string of its own, because the ranking answer may come after this callback
        // has returned.
        const std::string season = seasons->current;
        mC.userRanking(product,
                       mLifetime.Bind([this, season](const Leaderboard::SeasonalUserRank* ranking, bool ok) {
                           if (!ok) {
                               platform::Debug::LogError("Failed to fetch user rankings");
                               return;
                           }
                           // A successful answer without a ranking still gets here and shows the
                           // season alone.
                           mC.view.SetLeaderboardText(LeaderboardLine(season, ranking));
                       }));
    }));
}

void ChannelConnectView::Exit() {
    if (mC.chat)
        mC.chat->Disconnect();
    ViewV2::Exit();
}

void ChannelConnectView::ChangePodButton() {
    if (mC.disconnect)
        mC.disconnect();
    if (Manager())
        Manager()->Select(UI::Type::LMLive);
}

}  // namespace Lumaro::Joining
