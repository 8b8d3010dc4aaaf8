#pragma once
// Sharing a screenshot of the current screen to Facebook, Twitter or Instagram through the
// companion library (the same bridge as the plugins). The screenshot goes to the persistent data
// folder under a name of its own and is deleted with the component.
#include <functional>
#include <memory>
#include <string>

#include "platform/Lifetime.h"
#include "platform/Task.h"

namespace Lumaro::Client::Native {

struct SocialShareWrapper {
    static constexpr const char* CLASS = "lumaro.socialshare.Manager";
    static bool isFacebookAvailable();
    static bool isTwitterAvailable();
    static bool isInstagramAvailable();
    // Shares when the service is available, else shows the message with its button.
    static void ShareFacebook(const std::string& text, const std::string& imagePath,
                              const std::string& errorMsg, const std::string& okBtn);
    static void ShareFacebook(const std::string& imagePath, const std::string& errorMsg,
                              const std::string& okBtn);
    static void ShareTwitter(const std::string& tweet, const std::string& imagePath,
                             const std::string& errorMsg, const std::string& okBtn);
    static void ShareTwitter(const std::string& imagePath, const std::string& errorMsg,
                             const std::string& okBtn);
    static void ShareInstagram(const std::string& text, const std::string& imagePath,
                               const std::string& errorMsg, const std::string& okBtn);
    static void ShareInstagram(const std::string& imagePath, const std::string& errorMsg,
                               const std::string& okBtn);
};

class SocialShare {
public:
    static constexpr const char* extention = ".png";
    static constexpr const char* IGExtention = ".igo";
    // A capture that never appears is given up after this long (the platform failed to write it).
    static constexpr double CAPTURE_TIMEOUT_SECONDS = 5.0;
    // How often the capture is looked for: the display's frame rate.
    static constexpr double POLL_SECONDS = 1.0 / 60.0;

    struct Collaborators {
        platform::Scheduler& scheduler;
        std::string persistentDataPath;
        // Writes a picture of the screen to the path at the end of a frame, unless `wanted` says
        // no by then: the share (and the pop-up) went before the frame ended.
        std::function<void(const std::string& path, std::function<bool()> wanted)> capture;
        std::function<std::string(const std::string& key)> translate;   // empty: the key itself
        std::function<void(const std::string& button)> logButtonClick;  // may be empty
    };

    explicit SocialShare(Collaborators collaborators);
    ~SocialShare();
    SocialShare(const SocialShare&) = delete;
    SocialShare& operator=(const SocialShare&) = delete;

    void OnFacebookShareImageClick();
    void OnTwitterShareImageClick();
    void OnInstagramShareImageClick();

    platform::Task CaptureSocialScreenshot(std::function<void()> callback);
    platform::Task CaptureIGSocialScreenshot(std::function<void()> callback);

    // "/" and a new GUID, made once.
    const std::string imageName;
    std::string ScreenshotPath() const { return mC.persistentDataPath + imageName + extention; }

private:
    platform::Task Capture(std::string path, std::string logPrefix, std::function<void()> callback);
    void Share(const std::string& button, const std::string& errorKey,
               void (*share)(const std::string&, const std::string&, const std::string&));
    std::string Text(const std::string& key) const;

    Collaborators mC;
    std::unique_ptr<platform::TaskScope> mTasks;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Native
