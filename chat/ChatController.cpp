/*
 * Ties the chat view to one IRC connection. The connection's reader thread only queues messages
 * and asks for a frame; Update empties the queue on the frame loop, so received messages reach the
 * view there. Connect builds the connection, the server's 001 reply makes Update join the channel
 * and open the panel, and typed lines go out through ReadTextField.
 */
#include "chat/ChatController.h"

#include "platform/Debug.h"

namespace Lumaro::Chat {

ChatController::ChatController(IView& view, platform::FrameLoop& loop, std::function<void()> wake)
    : mView(view), mLoop(loop), mWake(std::move(wake)) {
    mLoop.Add(this);
}

ChatController::~ChatController() {
    mLoop.Remove(this);
    // Ended by hand because the queue and its lock are declared after the connection and would
    // otherwise be destroyed first, while the reader could still call OnServerMessage.
    mClientConnection.reset();
}

std::string ChatController::Format(const char* format, const std::string& value) {
    std::string out = format;
    for (size_t at; (at = out.find("{0}")) != std::string::npos;)
        out.replace(at, 3, value);
    return out;
}

void ChatController::Connect(const ConnectionConfig& config, const std::string& nickname) {
    mClientConnection.reset();
    {
        // Cleared once the old connection is gone, so nothing it left behind is taken for the new
        // server's.
        std::lock_guard lock(mQueueLock);
        mServerMessageQueue.clear();
    }
    const std::string nick = IrcNickname(nickname);
    ConnectionConfig channelConfig = config;
    channelConfig.channel = Format(ChannelFormat, LineSafe(config.channel));
    mClientConnection =
        std::make_unique<ChatConnection>(channelConfig, Format(UserFormat, nick), Format(NickFormat, nick),
                                         [this](const IRCMessage& message) { OnServerMessage(message); });
    // OnServerMessage may already be running by now, but it touches neither of these two.
    mMyUsername = nick;
    mCurrentChannel = channelConfig.channel;
}

void ChatController::OnServerMessage(const IRCMessage& message) {
    {
        std::lock_guard lock(mQueueLock);
        mServerMessageQueue.push_back(message);
    }
    if (mWake)
        mWake();
}

void ChatController::ConnectChannel(const std::string& channel) {
    if (!mClientConnection || !mClientConnection->Connected()) {
        platform::Debug::LogError("Cannot join IRC channel before connecting to server");
        return;
    }
    mCurrentChannel = LineSafe(channel);
    mClientConnection->ConnectChannel(mCurrentChannel);
}

void ChatController::Disconnect() {
    if (!mClientConnection || !mClientConnection->Connected())
        return;
    mClientConnection->Quit();
    SetChatInteractable(false);
}

void ChatController::SetChatActive(bool active) {
    mView.SetActive(active);
}

void ChatController::SetChatInteractable(bool interactable) {
    mView.SetInteractable(interactable);
}

void ChatController::ReadTextField() {
    const std::string text = mView.InputText();
    if (text.empty() || !Connected())
        return;
    mClientConnection->SendMessage(text);
    // An IRC server does not send a client its own message back, so the line is added here.
    mView.AddMessage(mMyUsername, LineSafe(text));
    mView.ClearInput();
}

void ChatController::Update(float) {
    std::deque<IRCMessage> messages;
    {
        std::lock_guard lock(mQueueLock);
        if (mServerMessageQueue.empty())
            return;
        // Swapped out so that the view and the connection are called without the lock; what
        // arrives meanwhile waits for the next frame.
        messages.swap(mServerMessageQueue);
    }
    for (const IRCMessage& message : messages) {
        if (message.Command == "001") {
            ConnectChannel(mCurrentChannel);
            SetChatInteractable(true);
        } else if (message.Command == "PRIVMSG" && !message.Args.empty() &&
                   message.Args[0] == mCurrentChannel) {
            mView.AddMessage(message.Nick(), message.Trailing());
        }
    }
}

}  // namespace Lumaro::Chat
