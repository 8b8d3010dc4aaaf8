// The advertising identifier report against the stand-in portal: sent once with its conversion
// fields, stored under "ad_id" on success, tried again at the next start after a failure.
#include "accounts/TrackDeviceId.h"

#include "accounts/tests/AccountsTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

// Lets each test begin with a ready portal connection and an empty request record, then run the
// component as often as it likes. What carries over between runs is mPrefs, as it would across
// restarts.
class TrackDeviceIdTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // stop by itself before using what may not have been set up.
        if (HasFatalFailure())
            return;
        StartApp();
        ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
        // Requests made while the app was starting are dropped, so the tests count only what comes
        // later.
        mStack->GetRecords().Clear();
    }
    // One start of the component, run until its report has been answered (or nothing was sent).
    void StartOnce(const std::string& id) {
        // The component lives only for this call, so every call is a new start.
        TrackDeviceId track(
            *mPortal, *mUsers, mPrefs, [id](auto answer) { answer(id); }, "3.12.1", "Linux 6.1");
        track.Start();
        PumpUntil(
            [&] {
                return mCapture.Contains("TrackDeviceId: sent device ID") ||
                       mCapture.Count(platform::LogType::Warning, "TrackDeviceId: failed to send device ID") >
                           0;
            },
            3);
        Settle(0.1);
    }
};

TEST_F(TrackDeviceIdTest, SendsOnceWithTheConversionFieldsAndRemembersIt) {
    StartOnce("ad-42");
    const auto sent = PortalRequests(ApiPath("/advertiser_property"));
    ASSERT_EQ(sent.size(), 1u);
    // Pairs in an array rather than an object, because the order of the fields is compared too.
    // The one version argument fills both appversion and sdkversion.
    const Json expected =
        Json::array({Json::array({"ad_type", "ADID"}), Json::array({"ad_id", "ad-42"}),
                     Json::array({"device_id", DeviceId()}), Json::array({"user_id", mUsers->Uid()}),
                     Json::array({"install_conversion[lat]", "1"}),
                     Json::array({"install_conversion[appversion]", "3.12.1"}),
                     Json::array({"install_conversion[sdkversion]", "3.12.1"}),
                     Json::array({"install_conversion[bundleid]", "com.lumaro"}),
                     Json::array({"install_conversion[idtype]", "advertisingid"}),
                     Json::array({"install_conversion[osversion]", "Linux 6.1"})});
    EXPECT_EQ(sent[0]["fields"], expected) << sent[0].dump();
    EXPECT_TRUE(mCapture.Contains("TrackDeviceId: sending device ID: ad-42, type: ADID"));
    // This stored value is what makes the next start stay silent.
    EXPECT_EQ(mPrefs.GetString("ad_id"), "ad-42");
    // A second start sends nothing.
    mStack->GetRecords().Clear();
    StartOnce("ad-42");
    EXPECT_TRUE(PortalRequests(ApiPath("/advertiser_property")).empty());
}

TEST_F(TrackDeviceIdTest, AFailureIsTriedAgainAtTheNextStart) {
    // The fault hits the first report only; the second start gets a normal answer.
    AddFault(PortalPath("/advertiser_property"), 500, "{}", 0, 1);
    StartOnce("0");
    EXPECT_EQ(mCapture.Count(platform::LogType::Warning, "TrackDeviceId: failed to send device ID"), 1);
    // Nothing is stored after a failure, which is why the next start reports again.
    EXPECT_FALSE(mPrefs.HasKey("ad_id"));
    StartOnce("0");
    const auto sent = PortalRequests(ApiPath("/advertiser_property"));
    ASSERT_FALSE(sent.empty());
    // The record isn't cleared between the two starts, so the last entry is the one to look at.
    // Position 4 is the lat field, which is "0" for the identifier "0" and "1" for ad-42.
    EXPECT_EQ(sent.back()["fields"][4], Json::array({"install_conversion[lat]", "0"}));
    // The identifier "0" is remembered like any other once its report has succeeded.
    EXPECT_EQ(mPrefs.GetString("ad_id"), "0");
}

}  // namespace
}  // namespace Lumaro::Client::testing
