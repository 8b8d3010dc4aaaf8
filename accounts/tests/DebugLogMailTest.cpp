// The debug screen's "send logs" through the real portal client to the portal stand-in, which
// keeps the mail with its attachments.
#include <gtest/gtest.h>

#include "accounts/tests/AccountsTestSupport.h"
#include "ui/DebugView.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Client::testing {
namespace {

struct NoParts final : UI::DebugView::IView {
    void SetBuildNumberText(const std::string&) override {}
    void SetEnvironmentText(const std::string&) override {}
    void SetCustomPanelVisible(bool) override {}
    void SetField(UI::DebugView::Field, const std::string&) override {}
    std::string FieldText(UI::DebugView::Field) const override { return {}; }
    void SetTokenTexts(const std::string&, const std::string&, const std::string&) override {}
    void SetClearNotificationVisible(bool) override {}
};

class DebugLogMailTest : public AccountsTest {};

TEST_F(DebugLogMailTest, SendLogsMailsEveryLogFileToTheDevelopersMailbox) {
    StartApp();
    // Logged before SendLogs, so that the line is part of what gets written to disk and can be
    // searched for in the attachments.
    platform::Debug::Log("DebugLogMailTest: a line the developers should read");
    NoParts parts;
    UI::testing::RecordingSurface surface;
    Portal& portal = *mPortal;
    UI::DebugView::Collaborators c{
        parts,
        mDialogs,
        mPrefs,
        nullptr,
        nullptr,
        [this] { mLog->WriteToDisk(); },
        [this] { return mLog->GetFiles(); },
        [&portal](const std::string& to, const std::string& subject, const std::string& body,
                  const std::vector<std::string>& files, UI::DebugView::SendEmailCallback done) {
            // Adapts the portal's answer to the view's callback. The error text is empty on
            // success and also when there is no response object, so r is read only when it exists.
            portal.SendEmailAsync(
                std::vector<std::string>{to}, std::nullopt, subject, body, files,
                [done](const platform::HttpResponse* r, bool ok) { done(ok, ok || !r ? "" : r->error); });
        },
        nullptr};
    UI::DebugView debug(surface, std::move(c), UI::DebugView::Options{"1", "devs@lumaro.example", "", {}});

    debug.SendLogs();
    ASSERT_TRUE(PumpUntil([&] { return !mDialogs.Open().empty(); }));
    EXPECT_EQ(mDialogs.Open().back().title, "Success");
    EXPECT_EQ(mDialogs.Open().back().body, "Successfully sent debug log to mobile devs.");

    const auto mails = mStack->Portal().Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, "devs@lumaro.example");
    EXPECT_EQ(mails[0].subject, "Mobile Client Logs (" + Config::appVersion() + ")");
    EXPECT_EQ(mails[0].body, "Log files from the mobile client.");
    // One attachment is expected for each log file, not a single merged one.
    ASSERT_EQ(mails[0].attachments.size(), mLog->GetFiles().size());
    // The marked line may be in any of the files, so one hit among the attachments is enough.
    bool found = false;
    for (const auto& [name, content] : mails[0].attachments)
        found |= content.find("DebugLogMailTest: a line the developers should read") != std::string::npos;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace Lumaro::Client::testing
