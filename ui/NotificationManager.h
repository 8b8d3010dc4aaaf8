#pragma once
// In-app banners: at most MaxNotificationsVisible shown at a time, the rest wait first in, first
// out. Each banner has an id, a kind (its icon), a message, a background colour and an optional
// tap action; it plays "enter" when shown and "exit" when closed, and is destroyed after its exit.
//
//   NotificationManager::Show(Notification::Type::Info, "saved", "Your profile was saved", nullptr);
//   NotificationManager::Close("saved");
//
// Main thread only.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Lumaro::UI {

class Notification;

// A banner's drawn form; the animation reports the ends of its clips through the banner.
class INotificationSurface {
public:
    virtual ~INotificationSurface() = default;
    virtual void SetVisible(bool visible) = 0;
    virtual void SetMessage(const std::string& text) = 0;
    // Shows only the icon of this kind.
    virtual void SetIcon(int kind) = 0;
    virtual void SetBackground(int colorIndex) = 0;
    // Fires "enter" or "exit"; the surface calls the banner's On...AnimationFinished at its end.
    virtual void Trigger(const std::string& trigger) = 0;
    // The banner this form draws; its input and clip ends go there.
    virtual void Attach(Notification&) {}
};

class Notification {
public:
    enum class Type { Info = 0, Warning = 1, Custom = 2 };
    static constexpr const char* mTriggerEnter = "enter";
    static constexpr const char* mTriggerExit = "exit";

    // `colorCount`: how many background colours the banner's palette has.
    Notification(std::unique_ptr<INotificationSurface> surface, size_t colorCount);

    std::string Id;
    std::string Message;
    std::function<void(Notification&)> Clicked;
    std::function<void(Notification&)> Exited;

    void SetType(Type type) { SetType(type, 0); }
    void SetType(Type type, int color);
    void SetMessage(const std::string& text);
    void Show();
    void Close();
    void Click();
    void OnEnterAnimationFinished();
    void OnExitAnimationFinished();
    void Hide();
    bool IsAnimating() const { return mIsAnimating; }
    bool IsVisible() const { return mVisible; }
    INotificationSurface& Surface() { return *mSurface; }

private:
    std::unique_ptr<INotificationSurface> mSurface;
    size_t mColorCount;
    bool mIsAnimating = false;
    bool mVisible = false;
};

// Makes a banner's drawn form in the banners' container (hidden).
class INotificationTemplate {
public:
    virtual ~INotificationTemplate() = default;
    virtual std::unique_ptr<INotificationSurface> Instantiate(const std::string& name) = 0;
    virtual size_t ColorCount() const = 0;
};

class NotificationManager {
public:
    static constexpr int DEFAULT_MAX_VISIBLE = 3;

    explicit NotificationManager(INotificationTemplate& banners);
    ~NotificationManager();
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    int MaxNotificationsVisible = DEFAULT_MAX_VISIBLE;

    static NotificationManager* Instance() { return mInstance; }
    // Show or queue a banner; `callback` (may be empty) runs when the player taps it. Without a
    // manager nothing is shown (logged).
    static void Show(Notification::Type type, const std::string& id, const std::string& message,
                     std::function<void()> callback);
    static void Show(Notification::Type type, const std::string& id, const std::string& message, int color,
                     std::function<void()> callback);
    // Closes the visible banner with this id, or takes a queued one out of the queue.
    static void Close(const std::string& id);

    void show(Notification::Type type, const std::string& id, const std::string& message, int color,
              std::function<void()> callback);
    void close(const std::string& id);
    bool IsReady() const { return mIsReady; }
    size_t VisibleCount() const { return mNotifications.size(); }
    size_t PendingCount() const { return mPendingNotifications.size(); }
    Notification* Visible(const std::string& id);
    bool IsDuplicate() const { return mDuplicate; }

private:
    void Activate(std::unique_ptr<Notification> banner);
    void ShowPending();
    void Destroy(Notification& banner);

    static inline NotificationManager* mInstance = nullptr;
    INotificationTemplate& mTemplate;
    std::map<std::string, std::unique_ptr<Notification>> mNotifications;
    std::deque<std::unique_ptr<Notification>> mPendingNotifications;
    // Banners whose exit ended during a callback of their own; freed at the next call.
    std::vector<std::unique_ptr<Notification>> mDoomed;
    bool mIsReady = false;
    bool mDuplicate = false;
};

}  // namespace Lumaro::UI
