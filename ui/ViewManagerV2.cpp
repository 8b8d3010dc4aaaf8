/*
 * Indexes screen elements by view type, switches between them and keeps the state the views share.
 * Elements registered early wait in a list until Initialize indexes, attaches and initialises
 * them; later ones go through the same steps at once. Select finds an element, may send the user
 * to the login view instead, and otherwise calls Enter, where ViewV2 updates CurrentView,
 * TopLevelUI and the history. Elements are held by plain pointer and not owned, so one that is
 * destroyed has to be passed to Forget.
 */
#include "ui/ViewManagerV2.h"

#include <algorithm>

#include "platform/Debug.h"
#include "ui/ViewV2.h"

namespace Lumaro::UI {

ViewManagerV2::ViewManagerV2(platform::FrameLoop& loop, ILoginGate& login, IUIPlatform& platform)
    : mLoop(loop), mLogin(login), mPlatform(platform) {}

ViewManagerV2::~ViewManagerV2() {
    // Elements can outlive the manager; ViewV2 checks this pointer for null before using it.
    for (UIElement* element : mRegistered)
        element->mManager = nullptr;
}

void ViewManagerV2::Register(UIElement& element) {
    if (std::find(mRegistered.begin(), mRegistered.end(), &element) != mRegistered.end())
        return;
    mRegistered.push_back(&element);
    if (mInitialized) {
        platform::Debug::Log("ViewMangerV2: Initialize - Adding UIElement " + ToString(element.ViewType));
        // A second element with the same type takes over the entry, so Find returns the later one.
        mUIMap[element.ViewType] = &element;
        element.Attach(*this, mLoop);
        element.Initialize();
    }
}

void ViewManagerV2::Initialize() {
    if (mInitialized)
        return;
    mInitialized = true;
    mPlatform.KeepScreenOn();
    for (UIElement* element : mRegistered) {
        platform::Debug::Log("ViewMangerV2: Initialize - Adding UIElement " + ToString(element->ViewType));
        mUIMap[element->ViewType] = element;
        element->Attach(*this, mLoop);
        element->Initialize();
    }
    // Drops whatever the elements opened while they were being initialised.
    OpenUIElements.clear();
}

void ViewManagerV2::Start() {
    Initialize();
    if (InitialView)
        Select(*InitialView);
}

void ViewManagerV2::Update(float) {
    if (mPlatform.ConsumeBackKey())
        Back();
}

UIElement* ViewManagerV2::Find(Type viewType) const {
    auto it = mUIMap.find(viewType);
    return it == mUIMap.end() ? nullptr : it->second;
}

void ViewManagerV2::Select(Type viewType) {
    UIElement* element = Find(viewType);
    if (!element) {
        platform::Debug::LogWarning("ViewManager: Select - No view of type " + ToString(viewType) +
                                    " found ");
        return;
    }
    Select(*element);
}

void ViewManagerV2::Select(UIElement& element) {
    if (element.LoginRequired && mLogin.HasCurrentUser() && !mLogin.IsLoggedIn()) {
        UIElement* login = Find(Type::Login);
        if (!login) {
            platform::Debug::LogError("No login view found");
            return;
        }
        // Stored before the login view enters, so the sign-in flow already knows where to
        // continue.
        mLogin.SetViewPostLogin(element.ViewType);
        login->Enter();
        return;
    }
    element.Enter();
}

void ViewManagerV2::Back() {
    if (TopLevelUI)
        TopLevelUI->Back();
}

void ViewManagerV2::OpenUI(UIElement& element) {
    OpenUIElements.push_back(&element);
}

void ViewManagerV2::CloseUI(UIElement& element) {
    auto it = std::find(OpenUIElements.begin(), OpenUIElements.end(), &element);
    if (it != OpenUIElements.end())
        OpenUIElements.erase(it);
}

void ViewManagerV2::Adopt(UIElement& element) {
    element.Attach(*this, mLoop);
}

void ViewManagerV2::Forget(UIElement& element) {
    std::erase(OpenUIElements, &element);
    std::erase(mRegistered, &element);
    // Matched by pointer, so an entry taken over by another element of the same type stays.
    for (auto it = mUIMap.begin(); it != mUIMap.end();) {
        it = it->second == &element ? mUIMap.erase(it) : std::next(it);
    }
    std::erase_if(mHistory, [&](ViewV2* v) { return static_cast<UIElement*>(v) == &element; });
    if (TopLevelUI == &element)
        TopLevelUI = CurrentView;
    if (static_cast<UIElement*>(CurrentView) == &element)
        CurrentView = nullptr;
    if (InitialView == &element)
        InitialView = nullptr;
}

void ViewManagerV2::PushHistory(ViewV2& view) {
    if (mHistory.size() >= HISTORY_SIZE)
        mHistory.pop_front();
    // A view stands in the history once, at its latest place: A, B, C followed by leaving A gives
    // B, C, A.
    std::erase(mHistory, &view);
    mHistory.push_back(&view);
}

ViewV2* ViewManagerV2::PopHistory() {
    if (mHistory.empty())
        return nullptr;
    ViewV2* top = mHistory.back();
    mHistory.pop_back();
    return top;
}

}  // namespace Lumaro::UI
