#pragma once
// The one view manager: finds every element by its view type, switches views with a history of
// the last ten, routes the back key to the element on top and sends a signed-out user to the
// login view when an element requires sign-in.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Component.h"
#include "platform/FrameLoop.h"
#include "ui/UIElement.h"

namespace Lumaro::UI {

class ViewV2;

// The current user's sign-in state and where the login flow continues after a sign-in.
class ILoginGate {
public:
    virtual ~ILoginGate() = default;
    virtual bool HasCurrentUser() const = 0;
    virtual bool IsLoggedIn() const = 0;
    // The login bridge's ViewPostLogin: shown after the next successful sign-in.
    virtual void SetViewPostLogin(Type type) = 0;
};

// Platform input and screen state the manager needs.
class IUIPlatform {
public:
    virtual ~IUIPlatform() = default;
    // True once per press of the back key (Escape, the mouse back button) since the last call.
    virtual bool ConsumeBackKey() = 0;
    // Keeps the screen from dimming or sleeping while the app runs.
    virtual void KeepScreenOn() = 0;
    // The on-screen keyboard and its area; a desktop has none.
    virtual bool KeyboardVisible() const { return false; }
};

class ViewManagerV2 final : public Lumaro::Component {
public:
    static constexpr size_t HISTORY_SIZE = 10;

    ViewManagerV2(platform::FrameLoop& loop, ILoginGate& login, IUIPlatform& platform);
    ~ViewManagerV2() override;
    static constexpr bool SINGLE_INSTANCE = true;

    // Registers an element under its view type before Initialize (the screen hierarchy).
    void Register(UIElement& element);
    // Registers and initialises every element; then shows InitialView when one is set.
    void Initialize();
    bool Initialized() const { return mInitialized; }
    void Start() override;
    // Polls the back key.
    void Update(float dt) override;

    void Select(Type viewType);
    void Select(UIElement& element);
    void Back();
    void OpenUI(UIElement& element);
    void CloseUI(UIElement& element);
    void FocusUI(UIElement* element) { TopLevelUI = element; }

    UIElement* Find(Type viewType) const;
    // An element that is not registered (a dialog) still takes part in slides and the back key.
    void Adopt(UIElement& element);
    // Forgets an element that is being destroyed.
    void Forget(UIElement& element);

    // State shared by all views.
    ViewV2* CurrentView = nullptr;
    UIElement* TopLevelUI = nullptr;
    UIElement* InitialView = nullptr;
    std::vector<UIElement*> OpenUIElements;
    const std::deque<ViewV2*>& History() const { return mHistory; }
    void PushHistory(ViewV2& view);
    ViewV2* PopHistory();

    platform::FrameLoop& Loop() { return mLoop; }

private:
    platform::FrameLoop& mLoop;
    ILoginGate& mLogin;
    IUIPlatform& mPlatform;
    std::vector<UIElement*> mRegistered;
    std::map<Type, UIElement*> mUIMap;
    std::deque<ViewV2*> mHistory;
    bool mInitialized = false;
};

}  // namespace Lumaro::UI
