#pragma once
// The base of every screen element: a view, a pop-up or a widget. An element is shown and hidden
// by the view manager; it slides in from its side by moving its anchors frame by frame, or plays
// a named clip instead when it has an override for the step.
//
//   class ScoresView final : public ViewV2 {
//   public:
//       ScoresView(IElementSurface& surface) : ViewV2(Type::Rankings, surface) {
//           AnimateDirection = Direction::Right;
//       }
//   };
//   manager.Register(view);   // then manager.Initialize() once every element is registered
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Event.h"
#include "platform/FrameLoop.h"
#include "platform/Task.h"
#include "ui/ElementEvents.h"
#include "ui/ElementSurface.h"
#include "ui/UITypes.h"

namespace Lumaro::UI {

class ViewManagerV2;

struct AnimationOverride {
    AnimationOverrideType type = AnimationOverrideType::Enter;
    std::string animation;  // the clip, played by name
    std::shared_ptr<Event<>> StartEvent = std::make_shared<Event<>>();
    std::shared_ptr<Event<>> EndEvent = std::make_shared<Event<>>();
};

class UIElement {
public:
    // Off-screen anchors per side and the anchors that fill the parent.
    static AnchorRect EndPosition(Direction direction);
    static constexpr AnchorRect CenterAnchors{0, 0, 1, 1};

    UIElement(Type viewType, IElementSurface& surface) : ViewType(viewType), mSurface(surface) {
        mSurface.SetEvents(&mEvents);
    }
    virtual ~UIElement();
    UIElement(const UIElement&) = delete;
    UIElement& operator=(const UIElement&) = delete;

    // Layout settings.
    Type ViewType;
    Direction AnimateDirection = Direction::Off;
    float TransitionTime = 0.5f;
    bool LoginRequired = false;
    std::vector<AnimationOverride> AnimationOverrides;

    // Called once by the manager (dialogs: by the dialog controller) before first use.
    virtual void Initialize();
    virtual void Enter();
    virtual void Exit();
    virtual void Back() = 0;
    // The clip's own start and end events.
    virtual void AnimationStart();
    virtual void AnimationComplete();

    // Called by the manager at registration; `loop` runs the slides.
    void Attach(ViewManagerV2& manager, platform::FrameLoop& loop);

    void Select();
    void SetInteractable(bool interactable);
    void PlayAnimation(const std::string& animationName);
    // Slides the anchors from `start` to `end` over `time` seconds, one step per frame, then runs
    // `callback`. A new slide or clip on this element cancels the running slide and its callback.
    void MoveElementTo(AnchorRect start, AnchorRect end, float time, std::function<void()> callback);

    bool IsVisible() const { return mSurface.IsVisible(); }
    bool IsSliding();
    IElementSurface& Surface() { return mSurface; }
    // The element's own input events, raised by its view.
    ElementEvents& Events() { return mEvents; }
    ViewManagerV2* Manager() const { return mManager; }

protected:
    friend class ViewManagerV2;
    // Stops a running slide and forgets a running clip's end, so neither acts on the element any more.
    void CancelMotion();
    const AnimationOverride* OverrideFor(AnimationOverrideType type) const;

    IElementSurface& mSurface;
    ViewManagerV2* mManager = nullptr;
    platform::FrameLoop* mLoop = nullptr;
    std::map<AnimationOverrideType, AnimationOverride> mAnimationOverrides;
    std::optional<AnimationOverride> mCurrentAnimation;

private:
    static platform::WaitForSeconds NextDrawnFrame();
    platform::Task Slide(AnchorRect start, AnchorRect end, float time, std::function<void()> callback);
    std::unique_ptr<platform::TaskScope> mSlides;
    ElementEvents mEvents;
    uint64_t mClipGeneration = 0;
};

}  // namespace Lumaro::UI
