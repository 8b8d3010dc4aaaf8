/*
 * Turns view types into names and back from a single table, and blends two anchor rectangles. Both
 * name lookups and the list of selectable types read that table, so a type added there reaches all
 * three at once. The two lists are built on first use and kept for the life of the program, so
 * references to them stay valid.
 */
#include "ui/UITypes.h"

#include <algorithm>
#include <utility>

namespace Lumaro::UI {

namespace {

const std::vector<std::pair<Type, const char*>>& Names() {
    // Rows stand in number order, which AllTypes passes on unchanged; its header promises that
    // order, so a new row belongs at the place of its number.
    static const std::vector<std::pair<Type, const char*>> names = {
        {Type::None, "None"},
        {Type::ChannelSelect, "ChannelSelect"},
        {Type::MyStuff, "MyStuff"},
        {Type::Profile, "Profile"},
        {Type::TabBar, "TabBar"},
        {Type::Game, "Game"},
        {Type::Offers, "Offers"},
        {Type::Login, "Login"},
        {Type::Register, "Register"},
        {Type::Intro, "Intro"},
        {Type::ForgotPassword, "ForgotPassword"},
        {Type::RecoveryEmail, "RecoveryEmail"},
        {Type::TutorialVideo, "TutorialVideo"},
        {Type::RegisterInfo, "RegisterInfo"},
        {Type::ChannelConnect, "ChannelConnect"},
        {Type::Dialog, "Dialog"},
        {Type::UserWidget, "UserWidget"},
        {Type::LMLive, "LMLive"},
        {Type::Socials, "Socials"},
        {Type::AvatarSelect, "AvatarSelect"},
        {Type::Rankings, "Rankings"},
        {Type::ContactSupport, "ContactSupport"},
        {Type::Nickname, "Nickname"},
        {Type::EnterNickname, "EnterNickname"},
        {Type::Debug, "Debug"},
        {Type::GuestLogin, "GuestLogin"},
        {Type::OrbitAccount, "OrbitAccount"},
        {Type::FAQView, "FAQView"},
        {Type::EditProfile, "EditProfile"},
        {Type::LeaderboardSelect, "LeaderboardSelect"},
        {Type::HallOfFame, "HallOfFame"},
        {Type::SeasonalLeaderboard, "SeasonalLeaderboard"},
        {Type::WeeklyChallenge, "WeeklyChallenge"},
    };
    return names;
}

}  // namespace

std::string ToString(Type type) {
    for (const auto& [t, name] : Names()) {
        if (t == type)
            return name;
    }
    // A value with no row gives its digits: 4, a gap in the enumeration, becomes "4", which
    // TypeFromName does not turn back.
    return std::to_string(static_cast<int>(type));
}

std::optional<Type> TypeFromName(std::string_view name) {
    for (const auto& [t, n] : Names()) {
        if (name == n)
            return t;
    }
    return std::nullopt;
}

const std::vector<Type>& AllTypes() {
    static const std::vector<Type> all = [] {
        std::vector<Type> v;
        for (const auto& [t, name] : Names()) {
            if (t != Type::None)
                v.push_back(t);
        }
        return v;
    }();
    return all;
}

AnchorRect Lerp(const AnchorRect& from, const AnchorRect& to, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    // With a = 1, b = 0 and t = 0.25 a side lands at 0.75; the clamp above makes t = 1.5 end
    // exactly at 0.
    auto mix = [t](float a, float b) { return a + (b - a) * t; };
    return AnchorRect{mix(from.minX, to.minX), mix(from.minY, to.minY), mix(from.maxX, to.maxX),
                      mix(from.maxY, to.maxY)};
}

}  // namespace Lumaro::UI
