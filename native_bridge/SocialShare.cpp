/*
 * Turns a tap on a share button into a saved screenshot and then a call to the companion library.
 * A click handler logs the button and starts a task that looks for the picture's file; once the
 * file exists, its path goes to the matching wrapper. The wrapper asks the companion whether the
 * service is available, then sends either the picture or an error dialog. The three buttons share
 * one file path, fixed for the life of the object, and the destructor ends the tasks before it
 * deletes that file.
 */
#include "native_bridge/SocialShare.h"

#include <filesystem>

#include "native_bridge/Plugins.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"

namespace Lumaro::Client::Native {

namespace {

// A missing bridge is thrown as a BridgeException so that it ends like a failed call: logged and
// answered with false. An answer that is not a bool also gives false, but without a log line.
bool Available(const char* method) {
    try {
        IStaticBridge* bridge = Plugins::Bridge();
        if (!bridge)
            throw BridgeException("no native bridge");
        const BridgeValue value = bridge->CallStatic(SocialShareWrapper::CLASS, method, {});
        const bool* available = std::get_if<bool>(&value);
        return available && *available;
    } catch (const BridgeException& e) {
        platform::Debug::LogError(std::string("SocialShareWrapper: ") + method + ": " + e.what());
        return false;
    }
}

// The companion's answer is dropped and a bridge failure ends in the log, so callers cannot tell
// whether anything was shown.
void Call(const char* method, const std::vector<std::string>& args) {
    try {
        IStaticBridge* bridge = Plugins::Bridge();
        if (!bridge)
            throw BridgeException("no native bridge");
        bridge->CallStatic(SocialShareWrapper::CLASS, method, args);
    } catch (const BridgeException& e) {
        platform::Debug::LogError(std::string("SocialShareWrapper: ") + method + ": " + e.what());
    }
}

// A failed availability query arrives here as false and leads to the dialog. With no bridge at all
// the dialog call fails too, which leaves two errors in the log for one tap.
void ShareOrExplain(bool available, const char* method, const std::string& text, const std::string& imagePath,
                    const std::string& errorMsg, const std::string& okBtn) {
    if (available)
        Call(method, {text, imagePath});
    else
        Call("ShowDialog", {errorMsg, okBtn});
}

}  // namespace

bool SocialShareWrapper::isFacebookAvailable() {
    return Available("_isFacebookAvailable");
}
bool SocialShareWrapper::isTwitterAvailable() {
    return Available("_isTwitterAvailable");
}
bool SocialShareWrapper::isInstagramAvailable() {
    return Available("_isInstagramAvailable");
}
void SocialShareWrapper::ShareFacebook(const std::string& text, const std::string& imagePath,
                                       const std::string& errorMsg, const std::string& okBtn) {
    ShareOrExplain(isFacebookAvailable(), "_shareFacebookImageWithText", text, imagePath, errorMsg, okBtn);
}
void SocialShareWrapper::ShareFacebook(const std::string& imagePath, const std::string& errorMsg,
                                       const std::string& okBtn) {
    ShareFacebook("", imagePath, errorMsg, okBtn);
}
void SocialShareWrapper::ShareTwitter(const std::string& tweet, const std::string& imagePath,
                                      const std::string& errorMsg, const std::string& okBtn) {
    ShareOrExplain(isTwitterAvailable(), "_shareTwitterImageWithText", tweet, imagePath, errorMsg, okBtn);
}
void SocialShareWrapper::ShareTwitter(const std::string& imagePath, const std::string& errorMsg,
                                      const std::string& okBtn) {
    ShareTwitter("", imagePath, errorMsg, okBtn);
}
void SocialShareWrapper::ShareInstagram(const std::string& text, const std::string& imagePath,
                                        const std::string& errorMsg, const std::string& okBtn) {
    ShareOrExplain(isInstagramAvailable(), "_shareInstagramImageWithText", text, imagePath, errorMsg, okBtn);
}
void SocialShareWrapper::ShareInstagram(const std::string& imagePath, const std::string& errorMsg,
                                        const std::string& okBtn) {
    ShareInstagram("", imagePath, errorMsg, okBtn);
}

// The task scope takes its scheduler from mC, because the parameter has already been moved from.
// This relies on mC being declared before mTasks in the class.
SocialShare::SocialShare(Collaborators collaborators)
    : imageName("/" + platform::NewGuid()),
      mC(std::move(collaborators)),
      mTasks(std::make_unique<platform::TaskScope>(mC.scheduler)) {}

SocialShare::~SocialShare() {
    // The task scope goes first because a waiting capture calls back into this object and uses the
    // file removed below.
    mTasks.reset();
    // With the error code, a failed removal does not throw out of the destructor; a picture that
    // was never written is not an error either.
    std::error_code ec;
    std::filesystem::remove(ScreenshotPath(), ec);
}

// Without a translator the key itself is shown, which is why the keys are whole English sentences.
std::string SocialShare::Text(const std::string& key) const {
    return mC.translate ? mC.translate(key) : key;
}

void SocialShare::Share(const std::string& button, const std::string& errorKey,
                        void (*share)(const std::string&, const std::string&, const std::string&)) {
    if (mC.logButtonClick)
        mC.logButtonClick(button);
    // The callback runs after this function has returned, so it holds its own copy of the key. The
    // path and both texts are worked out only when the picture is found.
    mTasks->Start(CaptureSocialScreenshot(
        [this, errorKey, share] { share(ScreenshotPath(), Text(errorKey), Text("Ok")); }));
}

void SocialShare::OnFacebookShareImageClick() {
    // The cast names the overload without a text, so the companion receives an empty text and the
    // path.
    Share("Facebook Share", "No Facebook account found.\nDownload Facebook and Log In.",
          static_cast<void (*)(const std::string&, const std::string&, const std::string&)>(
              &SocialShareWrapper::ShareFacebook));
}
void SocialShare::OnTwitterShareImageClick() {
    Share("Twitter Share", "No Twitter account found.\nDownload Twitter and Log In.",
          static_cast<void (*)(const std::string&, const std::string&, const std::string&)>(
              &SocialShareWrapper::ShareTwitter));
}
void SocialShare::OnInstagramShareImageClick() {
    Share("Instagram Share", "No Instagram account found.\nDownload Instagram and Log In.",
          static_cast<void (*)(const std::string&, const std::string&, const std::string&)>(
              &SocialShareWrapper::ShareInstagram));
}

platform::Task SocialShare::CaptureSocialScreenshot(std::function<void()> callback) {
    return Capture(ScreenshotPath(), "Saving Image: ", std::move(callback));
}

platform::Task SocialShare::CaptureIGSocialScreenshot(std::function<void()> callback) {
    return Capture(mC.persistentDataPath + imageName + IGExtention, "Saving IG Image: ", std::move(callback));
}

// The parameters are taken by value because the coroutine outlives the call, and references could
// dangle after the first wait. The callback runs only if the file is found; on a timeout the task
// just ends.
platform::Task SocialShare::Capture(std::string path, std::string logPrefix, std::function<void()> callback) {
    if (mC.capture)
        mC.capture(path, [token = mLifetime.Watch()] { return token.Alive(); });
    const int64_t start = mC.scheduler.NowMicros();
    // Needs a path that begins with the data folder: with "/data" and "/data/ab.png" the name
    // becomes "/ab.png".
    const std::string name = path.substr(mC.persistentDataPath.size());
    while (true) {
        std::error_code ec;
        // The first look comes before any wait, so a picture left by an earlier tap is shared at
        // once. A file system error counts as "not there yet".
        if (std::filesystem::exists(path, ec)) {
            if (callback)
                callback();
            co_return;
        }
        // A platform that never writes the picture must not keep this task polling for ever.
        if (mC.scheduler.NowMicros() - start > static_cast<int64_t>(CAPTURE_TIMEOUT_SECONDS * 1e6)) {
            // The limit is 5.0 * 1e6 = 5,000,000 microseconds, and only a look later than that
            // gives up.
            platform::Debug::LogWarning("SocialShare: the screenshot " + name +
                                        " was not saved; nothing shared");
            co_return;
        }
        platform::Debug::Log(logPrefix + name);
        // Once a display frame: waiting for the very next frame would keep the loop running
        // frames back to back, and a desktop would never get to draw the window being captured.
        co_await platform::WaitForSeconds(POLL_SECONDS);
    }
}

}  // namespace Lumaro::Client::Native
