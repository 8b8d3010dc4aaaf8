/*
 * Shows banners up to a limit and queues the rest in order of arrival. The static calls forward to
 * the one registered manager, which builds a banner and either activates it or queues it. A
 * banner's surface reports the end of its animations; the end of the exit animation removes the
 * banner and lets the queue move up. Ids are the keys throughout, so a banner whose id is already
 * on screen or waiting is dropped.
 */
#include "ui/NotificationManager.h"

#include <algorithm>

#include "platform/Debug.h"

namespace Lumaro::UI {

Notification::Notification(std::unique_ptr<INotificationSurface> surface, size_t colorCount)
    : mSurface(std::move(surface)), mColorCount(colorCount) {
    mSurface->Attach(*this);
}

// The icon is set whatever the color. With a count of 4, colors 0 to 3 are accepted, while -1 or 4
// leaves the background as it was and logs a warning.
void Notification::SetType(Type type, int color) {
    mSurface->SetIcon(static_cast<int>(type));
    if (color >= 0 && static_cast<size_t>(color) < mColorCount)
        mSurface->SetBackground(color);
    else
        platform::Debug::LogWarning("Notification.SetType: unsupported color: " + std::to_string(color));
}

void Notification::SetMessage(const std::string& text) {
    Message = text;
    mSurface->SetMessage(text);
}

void Notification::Show() {
    mVisible = true;
    mSurface->SetVisible(true);
    if (mIsAnimating)
        return;
    mIsAnimating = true;
    mSurface->Trigger(mTriggerEnter);
}

// Only starts the exit animation; the banner is removed when OnExitAnimationFinished runs. While
// an animation is running the call is ignored, so a second close cannot trigger the exit twice.
void Notification::Close() {
    if (mIsAnimating)
        return;
    mIsAnimating = true;
    mSurface->Trigger(mTriggerExit);
}

void Notification::Click() {
    if (!mIsAnimating && Clicked)
        Clicked(*this);
}

void Notification::OnEnterAnimationFinished() {
    mIsAnimating = false;
}

void Notification::OnExitAnimationFinished() {
    mIsAnimating = false;
    if (Exited)
        Exited(*this);
}

// Clears the animating flag too, since a hidden banner has no animation left to wait for.
void Notification::Hide() {
    mVisible = false;
    mIsAnimating = false;
    mSurface->SetVisible(false);
}

NotificationManager::NotificationManager(INotificationTemplate& banners) : mTemplate(banners) {
    // The first manager stays registered. A second one returns before it takes over mInstance or
    // marks itself ready, so static calls still reach the first.
    if (mInstance) {
        platform::Debug::LogWarning("NotificationManager: destroying duplicate instance");
        mDuplicate = true;
        return;
    }
    mInstance = this;
    mIsReady = true;
    ShowPending();
}

NotificationManager::~NotificationManager() {
    // A duplicate going away must not unregister the manager that is in use.
    if (mInstance == this)
        mInstance = nullptr;
}

void NotificationManager::Show(Notification::Type type, const std::string& id, const std::string& message,
                               std::function<void()> callback) {
    Show(type, id, message, 0, std::move(callback));
}

void NotificationManager::Show(Notification::Type type, const std::string& id, const std::string& message,
                               int color, std::function<void()> callback) {
    if (!mInstance) {
        platform::Debug::LogWarning("NotificationManager: no manager for notification " + id);
        return;
    }
    mInstance->show(type, id, message, color, std::move(callback));
}

void NotificationManager::Close(const std::string& id) {
    if (mInstance)
        mInstance->close(id);
}

Notification* NotificationManager::Visible(const std::string& id) {
    auto it = mNotifications.find(id);
    return it == mNotifications.end() ? nullptr : it->second.get();
}

void NotificationManager::show(Notification::Type type, const std::string& id, const std::string& message,
                               int color, std::function<void()> callback) {
    // Frees banners that finished earlier; Destroy could not do so while their callbacks were
    // running.
    mDoomed.clear();
    auto banner =
        std::make_unique<Notification>(mTemplate.Instantiate("Notification " + id), mTemplate.ColorCount());
    banner->Id = id;
    banner->SetType(type, color);
    banner->SetMessage(message);
    // The caller's action runs before the banner starts to close, and an empty action just closes
    // it.
    banner->Clicked = [callback = std::move(callback)](Notification& n) {
        if (callback)
            callback();
        n.Close();
    };
    // Destroy comes first because it frees the slot that ShowPending then fills.
    banner->Exited = [this](Notification& n) {
        Destroy(n);
        ShowPending();
    };
    // With a limit of 2 and two banners up, a third goes on to the queue checks below. With a free
    // slot, Activate does the duplicate check itself.
    if (mIsReady && static_cast<int>(mNotifications.size()) < MaxNotificationsVisible) {
        Activate(std::move(banner));
        return;
    }
    if (mNotifications.contains(id)) {
        platform::Debug::Log("NotificationManager: '" + id + "' is already visible");
        return;
    }
    if (std::any_of(mPendingNotifications.begin(), mPendingNotifications.end(),
                    [&](const auto& n) { return n->Id == id; })) {
        platform::Debug::Log("NotificationManager: '" + id + "' is already queued");
        return;
    }
    platform::Debug::Log("NotificationManager: queued notification: " + id);
    mPendingNotifications.push_back(std::move(banner));
}

void NotificationManager::Activate(std::unique_ptr<Notification> banner) {
    if (mNotifications.contains(banner->Id)) {
        platform::Debug::LogWarning("NotificationManager: notification " + banner->Id +
                                    " is already visible");
        return;
    }
    // The reference is taken before the pointer moves into the map and stays valid, as the banner
    // itself does not move. It is registered before Show, so a callback raised from there can find
    // it.
    Notification& n = *banner;
    mNotifications[n.Id] = std::move(banner);
    n.Show();
}

void NotificationManager::ShowPending() {
    platform::Debug::Log("NotificationManager: processing " + std::to_string(mPendingNotifications.size()) +
                         " pending notifications");
    // Both conditions are tested again on each pass, since Activate may drop a duplicate without
    // using up a slot.
    while (!mPendingNotifications.empty() &&
           static_cast<int>(mNotifications.size()) < MaxNotificationsVisible) {
        auto banner = std::move(mPendingNotifications.front());
        mPendingNotifications.pop_front();
        Activate(std::move(banner));
    }
}

void NotificationManager::Destroy(Notification& banner) {
    auto it = mNotifications.find(banner.Id);
    // Comparing the pointer as well as the id keeps a different banner with the same id from being
    // removed.
    if (it == mNotifications.end() || it->second.get() != &banner)
        return;
    banner.Hide();
    // The banner's own callback is still running: free it later.
    mDoomed.push_back(std::move(it->second));
    mNotifications.erase(it);
}

void NotificationManager::close(const std::string& id) {
    // As in show, retired banners are released here, outside their own exit callbacks.
    mDoomed.clear();
    if (Notification* n = Visible(id)) {
        n->Close();
        return;
    }
    // A queued banner leaves the queue at once, so a later banner with its id is shown normally.
    auto it = std::find_if(mPendingNotifications.begin(), mPendingNotifications.end(),
                           [&](const auto& n) { return n->Id == id; });
    if (it != mPendingNotifications.end())
        mPendingNotifications.erase(it);
}

}  // namespace Lumaro::UI
