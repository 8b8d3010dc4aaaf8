#pragma once
// The view framework's enumerations (their numbers are fixed) and the anchor rectangle every
// element is placed by.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumaro::UI {

enum class Type {
    None = 0,
    ChannelSelect = 1,
    MyStuff = 2,
    Profile = 3,
    TabBar = 5,
    Game = 6,
    Offers = 7,
    Login = 8,
    Register = 9,
    Intro = 10,
    ForgotPassword = 11,
    RecoveryEmail = 12,
    TutorialVideo = 13,
    RegisterInfo = 14,
    ChannelConnect = 15,
    Dialog = 16,
    UserWidget = 18,
    LMLive = 19,
    Socials = 20,
    AvatarSelect = 21,
    Rankings = 22,
    ContactSupport = 23,
    Nickname = 24,
    EnterNickname = 25,
    Debug = 26,
    GuestLogin = 27,
    OrbitAccount = 28,
    FAQView = 29,
    EditProfile = 30,
    LeaderboardSelect = 32,
    HallOfFame = 33,
    SeasonalLeaderboard = 34,
    WeeklyChallenge = 35,
};

// The name of a view type as written in code ("ChannelSelect"); the number for a value without one.
std::string ToString(Type type);
// The view type named `name` exactly; none for an unknown name.
std::optional<Type> TypeFromName(std::string_view name);
// Every named view type in number order, None left out.
const std::vector<Type>& AllTypes();

enum class Direction { Off = 0, Bottom = 1, Top = 2, Left = 3, Right = 4 };
enum class AnimationOverrideType { Enter = 0, Exit = 1 };
enum class Tab { MyStuff = 0, Play = 1, Profile = 2, Leaderboard = 4 };

// Anchors as fractions of the parent: the minimum corner (x, y) and the maximum corner. y grows
// upwards, so (0, 1, 1, 2) lies just above the parent.
struct AnchorRect {
    float minX = 0, minY = 0, maxX = 1, maxY = 1;
    bool operator==(const AnchorRect&) const = default;
};

// Linear interpolation of both corners, t clamped to 0..1.
AnchorRect Lerp(const AnchorRect& from, const AnchorRect& to, float t);

}  // namespace Lumaro::UI
