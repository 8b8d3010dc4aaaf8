// The hall of fame in the app's window against the stand-in leaderboard with 7 days x 1000
// winners in each of the free and premium answers of a week: Select -> the first drawn frame with
// rows, Select -> both answers merged and drawn, and the resident memory the view adds, beside
// fetching and parsing the same two answers alone through the same HTTP client in the same run.
// Medians, milliseconds. The figures go to stdout, the app's log to stderr.
#include <adwaita.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "accounts/DeviceUserContext.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "leaderboards/LeaderboardRecords.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/HttpClient.h"
#include "platform/TaskController.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"

namespace {

using namespace Lumaro;
namespace LB = Leaderboard;

constexpr int ROUNDS = 7;
constexpr int WINNERS_PER_DAY = 1000;  // per category

// GLib's monotonic clock counts microseconds, so dividing by 1000.0 gives milliseconds with the
// fraction kept. Changes to the wall clock cannot disturb a measured span.
double NowMs() {
    return g_get_monotonic_time() / 1000.0;
}
// Takes its own copy, so sorting leaves the caller's samples in round order. With 7 rounds it
// returns index 3, the fourth smallest; an even count would give the upper of the two middle
// values, and an empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
// Resident and peak resident memory of this process, in MB.
std::pair<double, double> MemoryMb() {
    // The kernel writes these values in kB, as in "VmRSS:   2048 kB". Matching at position 0
    // accepts the label only at the start of a line, substr(6) drops its six characters, and stod
    // skips the blanks and stops before the unit, so 2048 becomes 2.0. A label that is not found
    // leaves its figure at 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0, hwm = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::stod(line.substr(6)) / 1024;
        if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::stod(line.substr(6)) / 1024;
    }
    return {rss, hwm};
}

// Answers yes to both login questions whatever the user context holds, and ignores the view asked
// for after a login.
struct SignedIn final : UI::ILoginGate {
    bool HasCurrentUser() const override { return true; }
    bool IsLoggedIn() const override { return true; }
    void SetViewPostLogin(UI::Type) override {}
};

}  // namespace

int main() {
    platform::testing::TempDirectory dir;
    platform::testing::MemoryPreferences prefs;
    DevStack::DevstackOptions options;
    options.runShow = false;
    options.leaderboard.winnersPerDay = WINNERS_PER_DAY;
    options.leaderboard.playerPool = 10000;
    DevStack::Devstack stack(options);
    std::string error;
    if (!stack.Start(&error)) {
        std::fprintf(stderr, "devstack: %s\n", error.c_str());
        return 1;
    }
    Settings settings;
    const std::string settingsPath = (dir.Path() / "settings.json").string();
    // The file is loaded only if writing it succeeded, so error holds the message of the step that
    // failed.
    if (!DevStack::WriteSettingsFile(settingsPath, DevStack::DefaultSettingsTemplate(), stack.Local(),
                                     &error) ||
        !Settings::LoadFromFile(settingsPath, settings, error)) {
        std::fprintf(stderr, "settings: %s\n", error.c_str());
        return 1;
    }
    // Has to follow the load, and comes before the service, the window and the reference requests,
    // which take their base address from Config::LeaderboardUrl().
    Config::Initialise(prefs, settings);
    Config::SetEnvironment("local");

    auto& clock = platform::SystemClock::Instance();
    platform::TaskController tasks;
    // The loop and the HTTP client share one task controller, so both must be declared after it
    // and are destroyed before it.
    platform::FrameLoop loop(clock, tasks);
    platform::linux_impl::CurlHttpClient http(tasks);
    platform::testing::MemorySecretStore secrets;
    Client::Authentication::CredentialStorage storage(secrets, prefs, clock);
    Client::Users::DeviceUserContext users(storage);
    const std::string uid = "bench-player";
    users.LoadUser(uid);
    Client::Authentication::OAuthCredentials credential(clock);
    credential.AccessToken = "Bearer " + stack.Tokens().IssueAccessToken(uid, "public user", 3600);
    credential.TokenType = "Bearer";
    credential.ExpiresIn = "3600";
    credential.Scope = "public user";
    // Runs after ExpiresIn is filled in and before the credential is stored.
    credential.ParseDates();
    users.StoreCredentials(uid, credential);

    auto window = Desktop::DesktopWindow::Create({}, &error);
    if (!window) {
        std::fprintf(stderr, "no display: %s\n", error.c_str());
        return 1;
    }
    LB::LeaderboardService service(http, loop.Tasks(), users, nullptr, clock);
    SignedIn login;
    const auto before = MemoryMb();
    Desktop::DesktopUI ui(*window, loop, login, UI::TextSource{},
                          Desktop::DesktopUI::Services{prefs, [] { return std::string("Bench"); },
                                                       [] { return false; }, nullptr});
    auto& screens = ui.AddLeaderboardViews({service, users, clock, [] { return 0; }});
    ui.Start();
    // Waits for a painted frame and a settled UI, so that the memory reading below already
    // includes the cost of starting the window and is a fair base for what the view adds.
    window->RunUntil(
        loop, [&] { return window->PaintedFrames() >= 1 && ui.Settled(); }, 10);
    const auto started = MemoryMb();

    // The reference: the two answers of a week (free and premium) fetched and parsed alone.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.UtcNow().time_since_epoch()).count();
    const std::string season = stack.Leaderboards().CurrentSeason();
    std::vector<double> fetchParse;
    size_t parsedEntries = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const double t0 = NowMs();
        // Both requests are in flight together, so a round lasts until the slower answer is
        // parsed, not for the sum of the two.
        int open = 2;
        parsedEntries = 0;
        for (const char* category : {"free", "premium"}) {
            platform::HttpRequest request;
            request.url =
                Config::LeaderboardUrl() + fmt::format("dailywinners/lmlive/{}?season={}&start_time={}",
                                                       category, season, now - LB::HallOfFameView::WEEK);
            platform::SetHeader(request.headers, "Authorization", credential.AccessToken);
            http.Send(std::move(request), [&](const platform::HttpResponse& response) {
                bool hasData = false;
                auto list = LB::ParseEnvelope<std::vector<LB::DailyUserRank>>(response.body, hasData);
                // A body that yields no list adds no entries but still counts down, so it does not
                // hold up the wait.
                parsedEntries += list ? list->size() : 0;
                --open;
            });
        }
        window->RunUntil(
            loop, [&] { return open == 0; }, 20);
        fetchParse.push_back(NowMs() - t0);
    }

    // The newest day as the view merges it: both answers' winners with a nickname, once each.
    std::set<std::string> newestDay;
    // The newest date is sought across both categories before any id is collected, since either
    // answer alone might end on an earlier day.
    int64_t newest = 0;
    for (const char* category : {"free", "premium"}) {
        for (const auto& e : stack.Leaderboards().DailyWinners(category, now - LB::HallOfFameView::WEEK))
            newest = std::max(newest, e.date);
    }
    for (const char* category : {"free", "premium"}) {
        for (const auto& e : stack.Leaderboards().DailyWinners(category, now - LB::HallOfFameView::WEEK)) {
            // The set keeps an id found in both answers once: free winners a, b and premium
            // winners b, c give 3. Its size is what the merged wait below looks for.
            if (e.date == newest && !e.nickname.empty())
                newestDay.insert(e.id);
        }
    }

    // The view: Select -> first drawn frame with rows; Select -> both answers shown.
    std::vector<double> firstRows, allMerged;
    size_t dayRows = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // Leaves the hall of fame and lets the UI settle before the clock starts, so each round
        // times a new Select from the same screen.
        ui.Manager().Select(UI::Type::LeaderboardSelect);
        window->RunUntil(
            loop, [&] { return ui.Settled(); }, 20);
        const double t0 = NowMs();
        ui.Manager().Select(UI::Type::HallOfFame);
        uint64_t paintedAtRows = 0;
        double first = 0;
        window->RunUntil(
            loop,
            [&] {
                // Notes the frame count at the moment rows exist, when they may not be painted
                // yet. Zero means not seen so far, which works because startup already waited for
                // one painted frame.
                if (!paintedAtRows && !screens.Rows(UI::Type::HallOfFame).empty() &&
                    screens.HallOfFame().Days().size() > 0)
                    paintedAtRows = window->PaintedFrames();
                // Only a later frame can show those rows: if they were seen at count 41, the time
                // is taken once the count reaches 42.
                if (paintedAtRows && !first && window->PaintedFrames() > paintedAtRows)
                    first = NowMs() - t0;
                return first > 0;
            },
            20);
        firstRows.push_back(first);
        window->RunUntil(
            loop,
            [&] {
                // Compares the number of users, not their ids, and also needs the UI settled.
                const auto& days = screens.HallOfFame().Days();
                return !days.empty() && days[0].users.size() == newestDay.size() && ui.Settled();
            },
            20);
        // The count is read after the merge is seen, so the wait needs one more frame and the time
        // includes drawing it. It runs from the same t0 as the first rows and therefore contains
        // that span.
        const uint64_t painted = window->PaintedFrames();
        window->RunUntil(
            loop, [&] { return window->PaintedFrames() > painted; }, 5);
        allMerged.push_back(NowMs() - t0);
        dayRows = screens.HallOfFame().Days().empty() ? 0 : screens.HallOfFame().Days()[0].users.size();
    }
    const auto shown = MemoryMb();

    const double ref = Median(fetchParse), first = Median(firstRows), merged = Median(allMerged);
    std::printf(
        "hall of fame, 7 days x %d winners in each of the free and premium answers: %zu entries "
        "parsed per fetch of both\n",
        WINNERS_PER_DAY, parsedEntries);
    std::printf("  fetch + parse alone (reference)   %8.1f ms\n", ref);
    std::printf("  Select -> first drawn rows        %8.1f ms  (%.2f x the reference)\n", first,
                ref > 0 ? first / ref : 0);
    std::printf("  Select -> both answers merged     %8.1f ms  (%.2f x the reference)\n", merged,
                ref > 0 ? merged / ref : 0);
    // The first figure is the user count of the first day in the last round, the second the rows
    // the screen holds now.
    std::printf("  rows of the shown day %zu, rows drawn %zu\n", dayRows,
                screens.Rows(UI::Type::HallOfFame).size());
    std::printf(
        "  resident memory: %.1f MB before the window, %.1f MB started, %.1f MB shown (+%.1f MB), peak %.1f "
        "MB\n",
        before.first, started.first, shown.first, shown.first - started.first, shown.second);
    std::printf("  medians of %d rounds\n", ROUNDS);
    return 0;
}
