#pragma once
// The extended profile form (birth date, postal code, gender) with its date picker, and the
// profile screens around it: the profile menu with its hidden debug entry and the profile editor.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/UserManager.h"
#include "platform/Clock.h"
#include "platform/Regex.h"
#include "ui/DialogController.h"
#include "ui/ViewV2.h"

namespace Lumaro::Client::Screens {

// Three dropdowns (year, month, day), each with a placeholder at index 0.
class RegistrationDate {
public:
    static constexpr const char* mMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct Date {
        int year = 0, month = 0, day = 0;
        bool operator==(const Date&) const = default;
    };

    // `currentYear`: the UTC year now (the year list runs from 14 to 113 years back).
    explicit RegistrationDate(int currentYear);

    const std::vector<std::string>& YearOptions() const { return mYears; }
    const std::vector<std::string>& MonthOptions() const { return mMonthOptions; }
    const std::vector<std::string>& DayOptions() const { return mDays; }
    int Year() const { return mYear; }
    int Month() const { return mMonth; }
    int Day() const { return mDay; }
    // Index changes from the dropdowns (out-of-range indexes are ignored).
    void SelectYear(int index);
    void SelectMonth(int index);
    void SelectDay(int index);

    bool IsComplete() const { return mYear > 0 && mMonth > 0 && mDay > 0; }
    std::optional<Date> Selected() const;
    // "yyyy-MM-dd", or "" when incomplete.
    std::string GetDate() const;
    // A "yyyy-MM-dd" text; a text that is not such a date clears the selection instead of failing.
    void SetDate(const std::string& text);
    // Whether the selected date lies at least one whole day after the moment `minimumAge` years
    // before `now`.
    bool IsSelectedDateUnderAge(int minimumAge, std::chrono::system_clock::time_point now) const;

    std::function<void(const Date&)> OnDateChanged;
    // Called after any change of options or selection, for the drawn dropdowns.
    std::function<void()> OnRefresh;

private:
    void BuildDays();
    void Changed();
    std::vector<std::string> mYears, mMonthOptions, mDays;
    int mYear = 0, mMonth = 0, mDay = 0;
};

// The birth date, postal code and gender form.
class RegistrationForm {
public:
    static constexpr const char* GENDERS[] = {"", "Male", "Female"};  // option 0: the placeholder

    class IView {
    public:
        virtual ~IView() = default;
        virtual std::string PostalCodeText() const = 0;
        virtual void SetPostalCodeText(const std::string& text) = 0;
        virtual void SetPostalErrorVisible(bool visible) = 0;
        virtual int GenderIndex() const = 0;
        virtual void SetGenderIndex(int index) = 0;
        virtual void SetEmailConsentVisible(bool visible) = 0;
    };
    struct Collaborators {
        IView& view;
        Users::UserManager& users;
        UI::IDialogController& dialogs;
        const platform::IClock& clock;
        std::function<std::string(const std::string&)> translate;
    };
    explicit RegistrationForm(Collaborators collaborators);

    RegistrationDate& dateForm() { return mDate; }
    static bool IsValidPostalCode(const std::string& text);
    bool ValidatePostalCode();
    // The postal input changed.
    void PostalCodeChanged();
    void LoadProfileData();
    // Returns whether a sync was started.
    bool Submit();
    void ShowEmail();

private:
    std::string T(const std::string& key) const;
    Collaborators mC;
    RegistrationDate mDate;
    bool mIsPostalCodeValid = true;
};

// The hidden debug entry of the profile menu: a code from the settings, a few tries, then a pause.
class DebugAccessGate {
public:
    static constexpr int MAX_ATTEMPTS = 3;
    static constexpr double PAUSE_SECONDS = 60;

    // `code`: the access code (a setting); empty disables the entry.
    DebugAccessGate(std::string code, const platform::IClock& clock)
        : mCode(std::move(code)), mClock(clock) {}
    // Whether the debug view may open without asking (a right code was entered in this run).
    bool Unlocked() const { return mUnlocked; }
    // The finished input; true when it opens the debug view. Inputs during a pause are refused
    // unread.
    bool Enter(const std::string& input);
    bool Paused() const;

private:
    std::string mCode;
    const platform::IClock& mClock;
    bool mUnlocked = false;
    int mFailures = 0;
    double mPausedUntil = 0;
};

}  // namespace Lumaro::Client::Screens
