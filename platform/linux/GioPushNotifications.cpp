/*
 * Shows a push message as a desktop notification and reports a click on it. The constructor adds
 * an action to the default application, Show puts the message id into the notification as that
 * action's target, and a click activates the action, which calls the opened handler with the id.
 * The application must therefore exist before construction for clicks to be reported.
 */
#include "platform/linux/GioPushNotifications.h"

#include <gio/gio.h>

namespace platform::linux_impl {

GioPushNotifications::GioPushNotifications(std::function<void(const std::string&)> opened, Sender sender)
    : mOpened(std::move(opened)), mSender(std::move(sender)) {
    GApplication* app = g_application_get_default();
    if (!app || !G_IS_ACTION_MAP(app))
        return;
    GSimpleAction* action = g_simple_action_new(ACTION, G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                         auto* me = static_cast<GioPushNotifications*>(self);
                         if (parameter && me->mOpened)
                             me->mOpened(g_variant_get_string(parameter, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    // The reference from g_simple_action_new is kept for the destructor; the action map holds its
    // own.
    mAction = action;
}

GioPushNotifications::~GioPushNotifications() {
    if (!mAction)
        return;
    auto* action = static_cast<GSimpleAction*>(mAction);
    // Disconnected first, since the action may outlive this object through another reference and
    // would call into it.
    g_signal_handlers_disconnect_by_data(action, this);
    if (GApplication* app = g_application_get_default(); app && G_IS_ACTION_MAP(app))
        g_action_map_remove_action(G_ACTION_MAP(app), ACTION);
    g_object_unref(action);
}

bool GioPushNotifications::Show(const PushMessage& message) {
    if (!message.notification || (message.notification->title.empty() && message.notification->body.empty()))
        return false;
    // For message id "42" the notification is "push-42", apart from the "reminder-" ids of local
    // notifications, while the click target stays "42".
    const std::string id = "push-" + message.messageId;
    if (mSender) {
        mSender(id, message);
        return true;
    }
    GApplication* app = g_application_get_default();
    if (!app)
        return false;
    GNotification* notification = g_notification_new(message.notification->title.c_str());
    g_notification_set_body(notification, message.notification->body.c_str());
    // The "s" target has to match the string parameter type the action was created with.
    if (mAction)
        g_notification_set_default_action_and_target(notification, (std::string("app.") + ACTION).c_str(),
                                                     "s", message.messageId.c_str());
    g_application_send_notification(app, id.c_str(), notification);
    g_object_unref(notification);
    return true;
}

}  // namespace platform::linux_impl
