#include "ui/UIElement.h"

#include <algorithm>

#include "ui/ViewManagerV2.h"

namespace Lumaro::UI {

AnchorRect UIElement::EndPosition(Direction direction) {
    switch (direction) {
        case Direction::Left:
            return {-1, 0, 0, 1};
        case Direction::Right:
            return {1, 0, 2, 1};
        case Direction::Top:
            return {0, 1, 1, 2};
        case Direction::Bottom:
            return {0, -1, 1, 0};
        case Direction::Off:
            break;
    }
    return CenterAnchors;
}

UIElement::~UIElement() {
    mSurface.SetEvents(nullptr);
    mSlides.reset();
    if (mManager)
        mManager->Forget(*this);
}

void UIElement::Attach(ViewManagerV2& manager, platform::FrameLoop& loop) {
    mManager = &manager;
    mLoop = &loop;
    if (!mSlides)
        mSlides = std::make_unique<platform::TaskScope>(loop.Tasks());
}

void UIElement::Initialize() {
    mAnimationOverrides.clear();
    for (const AnimationOverride& o : AnimationOverrides)
        mAnimationOverrides.emplace(o.type, o);  // the first record of a type is the one kept
}

const AnimationOverride* UIElement::OverrideFor(AnimationOverrideType type) const {
    auto it = mAnimationOverrides.find(type);
    return it == mAnimationOverrides.end() ? nullptr : &it->second;
}

void UIElement::Enter() {
    CancelMotion();
    mSurface.SetVisible(true);
    if (mManager)
        mManager->OpenUI(*this);
    if (const AnimationOverride* o = OverrideFor(AnimationOverrideType::Enter)) {
        mCurrentAnimation = *o;
        PlayAnimation(o->animation);
    } else if (AnimateDirection != Direction::Off) {
        MoveElementTo(EndPosition(AnimateDirection), CenterAnchors, TransitionTime, nullptr);
    }
    mEvents.OnShown.Raise();
}

void UIElement::Exit() {
    CancelMotion();
    if (mManager)
        mManager->CloseUI(*this);
    if (const AnimationOverride* o = OverrideFor(AnimationOverrideType::Exit)) {
        mCurrentAnimation = *o;
        PlayAnimation(o->animation);
    } else if (AnimateDirection == Direction::Off) {
        mSurface.SetVisible(false);
    } else {
        MoveElementTo(CenterAnchors, EndPosition(AnimateDirection), TransitionTime,
                      [this] { mSurface.SetVisible(false); });
    }
}

void UIElement::AnimationStart() {
    if (mCurrentAnimation)
        mCurrentAnimation->StartEvent->Raise();
}

void UIElement::AnimationComplete() {
    if (!mCurrentAnimation)
        return;
    auto current = std::move(*mCurrentAnimation);
    mCurrentAnimation.reset();
    current.EndEvent->Raise();
    if (current.type == AnimationOverrideType::Exit)
        mSurface.SetVisible(false);
}

void UIElement::Select() {
    if (mManager)
        mManager->Select(*this);
}

void UIElement::SetInteractable(bool interactable) {
    mSurface.SetInteractable(interactable, interactable);
}

void UIElement::PlayAnimation(const std::string& animationName) {
    if (mSlides)
        mSlides->StopAll();
    const uint64_t generation = ++mClipGeneration;
    mSurface.PlayAnimation(
        animationName,
        [this, generation] {
            if (generation == mClipGeneration)
                AnimationStart();
        },
        [this, generation] {
            if (generation == mClipGeneration)
                AnimationComplete();
        });
}

void UIElement::CancelMotion() {
    if (mSlides)
        mSlides->StopAll();
    ++mClipGeneration;
    mCurrentAnimation.reset();
}

bool UIElement::IsSliding() {
    return mSlides && mSlides->Running() > 0;
}

void UIElement::MoveElementTo(AnchorRect start, AnchorRect end, float time, std::function<void()> callback) {
    if (!mSlides) {
        // Not attached to a frame loop: nothing can step the slide, so it lands at once.
        mSurface.SetAnchors(end);
        if (callback)
            callback();
        return;
    }
    mSlides->StopAll();
    ++mClipGeneration;
    mSlides->Start(Slide(start, end, time, std::move(callback)));
}

// The next frame of the display-rate frames the slide holds. Waiting for "the next frame" as such
// would make an on-demand loop run frames back to back and starve the toolkit's drawing; a wait a
// little shorter than a display interval lets each display-rate frame be one step.
platform::WaitForSeconds UIElement::NextDrawnFrame() {
    return platform::WaitForSeconds(platform::FrameLoop::kDisplayInterval * 0.9);
}

platform::Task UIElement::Slide(AnchorRect start, AnchorRect end, float time,
                                std::function<void()> callback) {
    // Frames at the display rate while the slide runs; released when the slide ends or is cancelled.
    platform::FrameRequest frames = mLoop->RequestFrames();
    platform::Scheduler& scheduler = mLoop->Tasks();
    mSurface.SetAnchors(start);
    int64_t previous = scheduler.NowMicros();
    const double startedAt = mLoop->Clock().MonotonicSeconds();
    co_await NextDrawnFrame();
    // Frames run on demand, so the first frame after an idle spell is long: a slide started
    // between frames counts its first step from its own start, or it would land at once.
    int64_t firstStepLimit =
        platform::SecondsToMicros(std::max(0.0, mLoop->Clock().MonotonicSeconds() - startedAt));
    // Whole microseconds, so the number of steps is exact for frame times that divide the duration.
    const int64_t total = platform::SecondsToMicros(time);
    int64_t elapsed = 0;
    while (elapsed < total) {
        const int64_t now = scheduler.NowMicros();
        int64_t step = now - previous;
        if (firstStepLimit >= 0) {
            step = std::min(step, firstStepLimit);
            firstStepLimit = -1;
        }
        elapsed = std::min(elapsed + step, total);
        previous = now;
        mSurface.SetAnchors(Lerp(start, end, total > 0 ? static_cast<float>(elapsed) / total : 1.0f));
        co_await NextDrawnFrame();
    }
    frames.Release();
    if (callback)
        callback();
}

}  // namespace Lumaro::UI
