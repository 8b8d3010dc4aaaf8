// The extended profile form: the date picker's rules, postal codes, gender, Submit, and the debug
// entry's code limit.
#include <gtest/gtest.h>

#include "accounts/RegistrationForm.h"
#include "accounts/tests/UserTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

using Screens::DebugAccessGate;
using Screens::RegistrationDate;
using Screens::RegistrationForm;
namespace chr = std::chrono;

// sys_days stands at midnight UTC, so the added twelve hours put the moment in the middle of the
// day. The age test relies on that half day to tell whole days from started ones.
chr::system_clock::time_point Noon(int y, int m, int d) {
    return chr::sys_days(chr::year(y) / m / d) + chr::hours(12);
}

// Gives the list position that SelectYear takes, or -1 when the text is absent.
int IndexOf(const std::vector<std::string>& options, const std::string& text) {
    auto it = std::find(options.begin(), options.end(), text);
    return it == options.end() ? -1 : static_cast<int>(it - options.begin());
}

TEST(RegistrationDatePicker, DayListsFollowMonthAndYear) {
    RegistrationDate date(2026);
    // One placeholder and one hundred years: 2012 down to 1913 for a form opened in 2026.
    ASSERT_EQ(date.YearOptions().size(), 101u);
    EXPECT_EQ(date.YearOptions()[1], "2012");
    EXPECT_EQ(date.YearOptions().back(), "1913");
    // Year() is a position in the list, not a calendar year. Entry 1 is 2012, so entry 18 is 1995.
    EXPECT_EQ(date.Year(), 18);
    EXPECT_EQ(date.MonthOptions()[12], "Dec");
    EXPECT_EQ(date.GetDate(), "") << "no day chosen yet";

    date.SelectYear(IndexOf(date.YearOptions(), "2000"));
    date.SelectMonth(3);
    date.SelectDay(31);
    EXPECT_EQ(date.GetDate(), "2000-03-31");
    // The chosen day 31 doesn't exist in February, so it's pulled back to the last day of the
    // month: 29 in the leap year 2000, then 28 once the year becomes 2001.
    date.SelectMonth(2);
    EXPECT_EQ(date.DayOptions().size(), 30u) << "placeholder and 29 days";
    EXPECT_EQ(date.GetDate(), "2000-02-29");
    date.SelectYear(IndexOf(date.YearOptions(), "2001"));
    EXPECT_EQ(date.GetDate(), "2001-02-28");
    date.SelectMonth(12);
    EXPECT_EQ(date.DayOptions().back(), "31");

    std::vector<RegistrationDate::Date> changes;
    date.OnDateChanged = [&](const RegistrationDate::Date& d) { changes.push_back(d); };
    date.SetDate("1990-07-04");
    EXPECT_EQ(date.GetDate(), "1990-07-04");
    EXPECT_EQ(changes.back(), (RegistrationDate::Date{1990, 7, 4}));
    // 1800-01-01 is a real date but lies outside the year list, so it's refused like the malformed
    // ones. A refused date also clears the earlier choice instead of leaving 1990-07-04 in place.
    for (const char* bad : {"04/07/1990", "1990-13-01", "1990-02-30", "1800-01-01", "x-y-z"}) {
        date.SetDate(bad);
        EXPECT_EQ(date.GetDate(), "") << bad;
    }
}

TEST(RegistrationDatePicker, UnderAgeCountsWholeDaysFromTheMomentYearsAgo) {
    RegistrationDate date(2027);  // its years start at 2013
    const auto now = Noon(2026, 6, 15);
    const struct {
        const char* birth;
        bool under;
    } cases[] = {{"2013-06-17", true}, {"2013-06-16", false}, {"2013-06-15", false}, {"2000-01-01", false}};
    // Thirteen years before now is 2013-06-15 at noon. Midnight of 06-16 is only half a day later,
    // which is zero whole days, so that person is old enough; midnight of 06-17 is a day and a
    // half later and counts as under age.
    for (const auto& c : cases) {
        date.SetDate(c.birth);
        // A refused date would leave the picker empty, and the age answer below would then say
        // nothing about this birth date.
        ASSERT_NE(date.GetDate(), "") << c.birth;
        EXPECT_EQ(date.IsSelectedDateUnderAge(13, now), c.under) << c.birth;
    }
}

TEST(PostalCodes, UsCanadaAndBrazilForms) {
    // A blank code passes, so the field is optional. Outer spaces and letter case don't matter,
    // and the space inside a Canadian code may be left out but not doubled.
    for (const char* ok :
         {"", "  ", "12345", "12345-6789", "12345 6789", "K1A 0B1", "k1a0b1", "01310-100", " 90210 "})
        EXPECT_TRUE(RegistrationForm::IsValidPostalCode(ok)) << ok;
    for (const char* bad : {"1234", "K1A  0B1", "123456", "12345-67", "ABCDE"})
        EXPECT_FALSE(RegistrationForm::IsValidPostalCode(bad)) << bad;
}

TEST(DebugAccess, AFewWrongCodesThenAPause) {
    platform::testing::ManualClock clock(chr::system_clock::now());
    DebugAccessGate gate("4321", clock);
    for (int i = 0; i < DebugAccessGate::MAX_ATTEMPTS; ++i)
        EXPECT_FALSE(gate.Enter("0000"));
    EXPECT_TRUE(gate.Paused());
    EXPECT_FALSE(gate.Enter(" 4321 ")) << "the right code is refused during the pause";
    // One second past the pause, so the result doesn't depend on whether its last second still
    // counts.
    clock.Advance(DebugAccessGate::PAUSE_SECONDS + 1);
    EXPECT_TRUE(gate.Enter(" 4321 "));
    EXPECT_TRUE(gate.Unlocked());

    DebugAccessGate off("", clock);
    EXPECT_FALSE(off.Enter(""));
}

// Plays the widgets in memory: a test writes the public fields as a player would, and reads back
// what the form put there. The form keeps using this object after construction, so it must outlive
// the form.
struct FormFields final : RegistrationForm::IView {
    std::string postal;
    bool postalError = false, consent = true;
    int gender = 0;
    std::string PostalCodeText() const override { return postal; }
    void SetPostalCodeText(const std::string& t) override { postal = t; }
    void SetPostalErrorVisible(bool v) override { postalError = v; }
    int GenderIndex() const override { return gender; }
    void SetGenderIndex(int i) override { gender = i; }
    void SetEmailConsentVisible(bool v) override { consent = v; }
};

class RegistrationSubmitTest : public UserModelTest {};

TEST_F(RegistrationSubmitTest, StoresWhatChangedAndNeverThePlaceholder) {
    StartApp();
    SignIn();
    ASSERT_TRUE(Sync(true));
    FormFields fields;
    RegistrationForm form({fields, *mUsers, mDialogs, mClock, nullptr});
    auto& user = mUsers->CurrentUser();
    // Set before LoadProfileData, which turns the stored text into list position 2.
    user.SetGender("Female");

    form.LoadProfileData();
    EXPECT_EQ(fields.gender, 2);
    fields.gender = 0;  // back on the placeholder
    fields.postal = "K1A 0B1";
    form.dateForm().SetDate("1990-07-04");
    // True because the postal code and birth date changed. The gender placeholder at position 0 is
    // skipped, so the stored "Female" stays.
    EXPECT_TRUE(form.Submit());
    EXPECT_EQ(user.Gender(), "Female");
    EXPECT_EQ(user.PostalCode(), "K1A 0B1");
    EXPECT_EQ(user.BirthDate(), "1990-07-04");
    EXPECT_TRUE(user.HasExtendedProfile());

    fields.postal = "nope";
    form.PostalCodeChanged();
    EXPECT_TRUE(fields.postalError);
    ASSERT_TRUE(user.IsRegistered());
    // Submit puts the stored K1A 0B1 back in the field, and with no other edit there is nothing to
    // save, hence false.
    EXPECT_FALSE(form.Submit()) << "an invalid code goes back to the stored one: nothing changed";
    EXPECT_EQ(fields.postal, "K1A 0B1");
}

}  // namespace
}  // namespace Lumaro::Client::testing
