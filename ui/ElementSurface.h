#pragma once
// What an element asks of the platform that draws it. The GTK views implement these; the unit
// tests use a recording surface. Main thread only.
#include <functional>
#include <string>

#include "ui/UITypes.h"

namespace Lumaro::UI {

class ElementEvents;

class IElementSurface {
public:
    virtual ~IElementSurface() = default;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;
    // Places the element by its anchors within its parent, with zero offsets.
    virtual void SetAnchors(const AnchorRect& anchors) = 0;
    virtual AnchorRect Anchors() const = 0;
    // The element's input group: whether its controls take input, and whether it stops input from
    // reaching what lies behind it.
    virtual void SetInteractable(bool interactable, bool blocksInput) = 0;
    // Plays the named clip: `started` runs when it begins, `completed` when it ends. A clip played
    // while another runs replaces it; the replaced clip's callbacks are not called any more.
    virtual void PlayAnimation(const std::string& name, std::function<void()> started,
                               std::function<void()> completed) = 0;
    // Where the drawn element's input is raised (null: nowhere). The element sets it for its life.
    virtual void SetEvents(ElementEvents* events) { (void)events; }
};

// The layer drawn behind pop-ups.
class IDimLayer {
public:
    virtual ~IDimLayer() = default;
    virtual void SetDim(float alpha, bool blocksInput) = 0;
};

// A text label (each screen's texts go through one, most of them through Translate).
class ITextLabel {
public:
    virtual ~ITextLabel() = default;
    virtual void SetText(const std::string& text) = 0;
};

}  // namespace Lumaro::UI
