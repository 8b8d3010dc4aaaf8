#pragma once
// The room screen's chat panel: connects to the room's IRC server, joins the room's channel once
// the server has welcomed the client, sends what the player types and shows the channel's messages.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "chat/ChatConnection.h"
#include "platform/FrameLoop.h"

namespace Lumaro::Chat {

// What the room screen asks of its chat panel.
class IChatPanel {
public:
    virtual ~IChatPanel() = default;
    // `config.channel` is the room's join code; the channel joined is "#" followed by it.
    virtual void Connect(const ConnectionConfig& config, const std::string& nickname) = 0;
    virtual void Disconnect() = 0;
    virtual void SetChatActive(bool active) = 0;
    virtual void SetChatInteractable(bool interactable) = 0;
};

class ChatController final : public IChatPanel, public platform::IFrameListener {
public:
    static constexpr const char* UserFormat = "{0} 0 * :{0}";
    static constexpr const char* NickFormat = "{0}";
    static constexpr const char* ChannelFormat = "#{0}";

    class IView {
    public:
        virtual ~IView() = default;
        // The panel and its tab shown or hidden.
        virtual void SetActive(bool active) = 0;
        virtual void SetInteractable(bool interactable) = 0;
        virtual std::string InputText() const = 0;
        virtual void ClearInput() = 0;
        // A channel message, shown as plain text.
        virtual void AddMessage(const std::string& nickname, const std::string& text) = 0;
    };

    // `wake` asks the main loop for a frame (from the reader thread); the loop must outlive the
    // controller, which adds itself to it.
    ChatController(IView& view, platform::FrameLoop& loop, std::function<void()> wake);
    ~ChatController() override;

    void Connect(const ConnectionConfig& config, const std::string& nickname) override;
    void ConnectChannel(const std::string& channel);
    void Disconnect() override;
    void SetChatActive(bool active) override;
    void SetChatInteractable(bool interactable) override;
    // Return pressed in the input field: a non-empty text is sent to the channel and cleared.
    void ReadTextField();

    void Update(float dt) override;

    bool Connected() const { return mClientConnection && mClientConnection->Connected(); }
    const std::string& CurrentChannel() const { return mCurrentChannel; }

private:
    static std::string Format(const char* format, const std::string& value);
    void OnServerMessage(const IRCMessage& message);

    IView& mView;
    platform::FrameLoop& mLoop;
    std::function<void()> mWake;
    std::unique_ptr<ChatConnection> mClientConnection;
    std::string mCurrentChannel;
    std::string mMyUsername;
    std::mutex mQueueLock;  // guards mServerMessageQueue (reader and main loop)
    std::deque<IRCMessage> mServerMessageQueue;
};

}  // namespace Lumaro::Chat
