/*
 * Turns the extended profile form into user data and guards the debug entry. RegistrationDate
 * keeps three indexes into option lists whose entry 0 is a placeholder, rebuilds the days whenever
 * year or month changes, then notifies its listeners. RegistrationForm loads the stored user into
 * the date and the view, and Submit writes back what differs before it starts a sync.
 * LoadProfileData belongs before Submit, because an incomplete date reads as empty text and would
 * count as a change to a stored birth date. DebugAccessGate stands apart and shares just the clock
 * and text helpers.
 */
#include "accounts/RegistrationForm.h"

#include <algorithm>
#include <cstdio>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Screens {

namespace {

namespace chr = std::chrono;

// Takes the last day from the calendar, so leap years are covered: February gives 28 for 2023 and
// 29 for 2024. The month must be 1 to 12.
int DaysInMonth(int year, int month) {
    return static_cast<int>(static_cast<unsigned>(
        chr::year_month_day_last(chr::year(year), chr::month_day_last(chr::month(month))).day()));
}

std::string TwoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace

// --- RegistrationDate

RegistrationDate::RegistrationDate(int currentYear) {
    mYears.push_back("YYYY");
    // Newest year first. For 2024 the list runs from 2010 at index 1 to 1911 at index 100, so
    // index i stands for currentYear - 13 - i.
    for (int y = currentYear - 14; y >= currentYear - 113; --y)
        mYears.push_back(std::to_string(y));
    mMonthOptions.push_back("MM");
    for (const char* m : mMonths)
        mMonthOptions.push_back(m);
    // Index 18 is 31 years back, for example 1993 in 2024. The day stays on its placeholder, so
    // the date is still incomplete and nothing counts as selected yet.
    mYear = 18;
    mMonth = 1;
    BuildDays();
}

// Rebuilds the day list for the chosen year and month. With the placeholder at 0, a day's index
// equals its number, which Selected and SetDate rely on.
void RegistrationDate::BuildDays() {
    mDays = {"DD"};
    const int year = mYear > 0 ? std::stoi(mYears[mYear]) : 2000;  // a leap year while none is chosen
    const int count = mMonth > 0 ? DaysInMonth(year, mMonth) : 31;
    for (int d = 1; d <= count; ++d)
        mDays.push_back(TwoDigits(d));
    // A shorter month pulls the day back to its last one: with day 31 chosen, switching to
    // February 2023 leaves 29 entries, so mDay becomes 28.
    if (mDay >= static_cast<int>(mDays.size()))
        mDay = static_cast<int>(mDays.size()) - 1;
}

// Listeners are told in a fixed order: first the dropdowns redraw, then the date goes out, and the
// latter just when all three parts are chosen.
void RegistrationDate::Changed() {
    if (OnRefresh)
        OnRefresh();
    if (auto date = Selected(); date && OnDateChanged)
        OnDateChanged(*date);
}

// The days depend on the year because of February, so they are rebuilt before Changed runs.
// Listeners then see a list and a day index that fit each other.
void RegistrationDate::SelectYear(int index) {
    if (index < 0 || index >= static_cast<int>(mYears.size()))
        return;
    mYear = index;
    BuildDays();
    Changed();
}

void RegistrationDate::SelectMonth(int index) {
    if (index < 0 || index >= static_cast<int>(mMonthOptions.size()))
        return;
    mMonth = index;
    BuildDays();
    Changed();
}

void RegistrationDate::SelectDay(int index) {
    if (index < 0 || index >= static_cast<int>(mDays.size()))
        return;
    mDay = index;
    Changed();
}

// Month and day indexes are already the numbers, while the year has to be read from its text. The
// completeness check keeps stoi away from the "YYYY" placeholder.
std::optional<RegistrationDate::Date> RegistrationDate::Selected() const {
    if (!IsComplete())
        return std::nullopt;
    return Date{std::stoi(mYears[mYear]), mMonth, mDay};
}

std::string RegistrationDate::GetDate() const {
    if (!IsComplete())
        return {};
    // The month number is formatted from its index because its option text is a name such as
    // "Jan"; the day option already has two digits, giving for example "1993-01-05".
    return mYears[mYear] + "-" + TwoDigits(mMonth) + "-" + mDays[mDay];
}

void RegistrationDate::SetDate(const std::string& text) {
    if (text.empty())
        return;
    // "yyyy-MM-dd", possibly followed by a time ("T..."): the portal's form.
    const std::string date = text.substr(0, text.find('T'));
    std::optional<int32_t> year, month, day;
    // Without a first dash, a is npos and a + 1 wraps to 0. The second search then finds nothing
    // either, and all three parts stay empty.
    if (const size_t a = date.find('-'), b = date.find('-', a + 1);
        a != std::string::npos && b != std::string::npos) {
        year = platform::ParseInt32(date.substr(0, a));
        month = platform::ParseInt32(date.substr(a + 1, b - a - 1));
        day = platform::ParseInt32(date.substr(b + 1));
    }
    // The search skips the placeholder. A real year outside the offered range is not found and is
    // treated like unreadable text.
    const auto yearIt =
        year ? std::find(mYears.begin() + 1, mYears.end(), std::to_string(*year)) : mYears.end();
    // The order matters: year and month are proven present and in range before DaysInMonth uses
    // them.
    if (yearIt == mYears.end() || !month || *month < 1 || *month > 12 || !day || *day < 1 ||
        *day > DaysInMonth(*year, *month)) {
        platform::Debug::LogWarning("RegistrationDate: not a date it can show: " +
                                    platform::EscapeForLog(text));
        // All three go back to their placeholders. OnDateChanged stays silent, as no date is left
        // to report.
        mYear = mMonth = mDay = 0;
        BuildDays();
        if (OnRefresh)
            OnRefresh();
        return;
    }
    mYear = static_cast<int>(yearIt - mYears.begin());
    mMonth = *month;
    BuildDays();
    mDay = *day;
    Changed();
}

// Compares the selected midnight with the current moment moved back minimumAge years. An
// incomplete date gives false, so a form without a birth date passes this check.
bool RegistrationDate::IsSelectedDateUnderAge(int minimumAge, chr::system_clock::time_point now) const {
    const auto date = Selected();
    if (!date)
        return false;
    const auto today = chr::floor<chr::days>(now);
    const chr::year_month_day ymd(today);
    chr::year_month_day back = ymd - chr::years(minimumAge);
    if (!back.ok())  // 29 February in a year without one
        back = chr::year_month_day_last(back.year(), chr::month_day_last(back.month()));
    // The time of day counts. At noon on 15 June 2024 with age 13, the moment is noon on 15 June
    // 2011: 16 June 2011 is 12 hours later and truncates to 0, while 17 June is 36 hours later and
    // gives -1, which means under age.
    const auto moment = chr::sys_days(back) + (now - today);
    const auto selected = chr::sys_days(chr::year(date->year) / date->month / date->day);
    const auto days = chr::duration_cast<chr::days>(moment - selected).count();  // truncated toward zero
    return days < 0;
}

// --- RegistrationForm

RegistrationForm::RegistrationForm(Collaborators collaborators)
    : mC(std::move(collaborators)),
      mDate(static_cast<int>(chr::year_month_day(chr::floor<chr::days>(mC.clock.UtcNow())).year())) {}

std::string RegistrationForm::T(const std::string& key) const {
    return mC.translate ? mC.translate(key) : key;
}

// An empty or blank text is valid, so the field is optional. Anything else must match one whole
// pattern after trimming: "12345-6789" fits the first, "12345-678" the third.
bool RegistrationForm::IsValidPostalCode(const std::string& text) {
    static const platform::Regex patterns[] = {
        platform::Regex(R"(^\d{5}(?:[-\s]\d{4})?$)"),                       // US
        platform::Regex(R"(^([A-Za-z]\d[A-Za-z])\ {0,1}(\d[A-Za-z]\d)$)"),  // CA
        platform::Regex(R"(^\d{5}-\d{3}$)"),                                // BR
    };
    const std::string code = Trim(text);
    return code.empty() || std::any_of(std::begin(patterns), std::end(patterns),
                                       [&](const auto& p) { return p.IsMatch(code); });
}

bool RegistrationForm::ValidatePostalCode() {
    return IsValidPostalCode(mC.view.PostalCodeText());
}

void RegistrationForm::PostalCodeChanged() {
    mIsPostalCodeValid = ValidatePostalCode();
    mC.view.SetPostalErrorVisible(!mIsPostalCodeValid);
}

// The postal check is run by hand after filling the field, so an error left from earlier input is
// updated. A stored gender that is neither of the two options leaves the view's choice as it was.
void RegistrationForm::LoadProfileData() {
    const Users::User& user = mC.users.CurrentUser();
    mDate.SetDate(user.BirthDate());
    mC.view.SetPostalCodeText(user.PostalCode());
    PostalCodeChanged();
    const std::string gender = user.Gender();
    if (gender == GENDERS[1])
        mC.view.SetGenderIndex(1);
    else if (gender == GENDERS[2])
        mC.view.SetGenderIndex(2);
}

// Compares each field with the stored user and writes just the differences. The age check comes
// first and returns before any field is touched.
bool RegistrationForm::Submit() {
    if (mDate.IsSelectedDateUnderAge(13, mC.clock.UtcNow())) {
        mC.dialogs.DisplayDialog("Under 13", T("We do not collect data if you are under 13."), nullptr,
                                 nullptr, "Confirm", "Cancel");
        return false;
    }
    Users::User& user = mC.users.CurrentUser();
    bool changed = false;
    if (const std::string date = mDate.GetDate(); date != user.BirthDate()) {
        user.SetDataField("birthdate", date);
        changed = true;
    }
    // An invalid entry is replaced in the view by the stored code and the error mark is updated.
    // The comparison below then works on the stored text and not on the bad entry.
    if (!ValidatePostalCode()) {
        mC.view.SetPostalCodeText(user.PostalCode());
        PostalCodeChanged();
    }
    if (const std::string postal = Trim(mC.view.PostalCodeText()); postal != user.PostalCode()) {
        user.SetDataField("postal_code", postal);
        changed = true;
    }
    // The placeholder is no gender: it never replaces a stored one.
    const int index = mC.view.GenderIndex();
    const std::string gender = index == 1 || index == 2 ? GENDERS[index] : std::string();
    if (!gender.empty() && gender != user.Gender()) {
        user.SetGender(gender);
        changed = true;
    } else if (!changed && user.IsRegistered()) {
        // A registered user with no changes needs no sync. A user who is not registered goes on
        // and syncs even when nothing differs.
        return false;
    }
    platform::Debug::Log("Registration.Submit");
    user.SetHasExtendedProfile(true);
    user.SyncWithPortal(nullptr, false);
    return true;
}

// With a known location in Canada the consent control and the setting stay untouched. Elsewhere,
// and when the location is unknown, the control is hidden and e-mails are switched on, with a sync
// just when they were off.
void RegistrationForm::ShowEmail() {
    const auto& location = mC.users.Location();
    if (location && platform::EqualsIgnoreCase(location->Country, "ca"))
        return;
    mC.view.SetEmailConsentVisible(false);
    Users::User& user = mC.users.CurrentUser();
    if (!user.ReceiveEmails()) {
        user.SetReceiveEmails(true);
        user.SyncWithPortal(nullptr, false);
    }
}

// --- DebugAccessGate

bool DebugAccessGate::Paused() const {
    // Uses the monotonic clock, so changing the device's time neither shortens nor extends a
    // pause.
    return mClock.MonotonicSeconds() < mPausedUntil;
}

// Once unlocked, any input is accepted. An empty code is refused before the comparison, since an
// empty input would otherwise match it. Case and surrounding blanks do not matter.
bool DebugAccessGate::Enter(const std::string& input) {
    if (mUnlocked)
        return true;
    if (mCode.empty() || Paused())
        return false;
    std::string typed = platform::ToLowerAscii(Trim(input));
    if (typed == platform::ToLowerAscii(mCode)) {
        mUnlocked = true;
        mFailures = 0;
        return true;
    }
    // The third wrong code starts the pause and clears the count, so three new tries follow it. A
    // failure at second 100 blocks input until second 160.
    if (++mFailures >= MAX_ATTEMPTS) {
        mFailures = 0;
        mPausedUntil = mClock.MonotonicSeconds() + PAUSE_SECONDS;
        platform::Debug::LogWarning("ProfileMenuView: debug access paused after wrong codes.");
    }
    return false;
}

}  // namespace Lumaro::Client::Screens
