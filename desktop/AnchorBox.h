#pragma once
// A GTK container that places each child by its anchor rectangle (fractions of the box, y up),
// so the portable slide task moves a view by changing its anchors and GTK draws it there. A
// pass-through box takes no pointer input itself, only its children do (the pop-up layer over
// the views).
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/ElementInput.h"
#include "ui/ElementSurface.h"

namespace Lumaro::Desktop {

GtkWidget* AnchorBoxNew(bool passThrough);
void AnchorBoxAdd(GtkWidget* box, GtkWidget* child, const UI::AnchorRect& anchors = {});
void AnchorBoxRemove(GtkWidget* box, GtkWidget* child);
void AnchorBoxSetAnchors(GtkWidget* child, const UI::AnchorRect& anchors);
UI::AnchorRect AnchorBoxGetAnchors(GtkWidget* child);

// An element drawn by a widget inside an anchor box. Named clips: "fade-in" and "fade-out" (the
// widget's opacity); any other name completes at once.
class GtkElementSurface : public virtual UI::IElementSurface {
public:
    // Takes a reference on `widget` and adds it to `box`; removes it again on destruction.
    GtkElementSurface(GtkWidget* box, GtkWidget* widget);
    ~GtkElementSurface() override;
    GtkElementSurface(const GtkElementSurface&) = delete;
    GtkElementSurface& operator=(const GtkElementSurface&) = delete;

    void SetVisible(bool visible) override;
    bool IsVisible() const override;
    void SetAnchors(const UI::AnchorRect& anchors) override;
    UI::AnchorRect Anchors() const override;
    void SetInteractable(bool interactable, bool blocksInput) override;
    void PlayAnimation(const std::string& name, std::function<void()> started,
                       std::function<void()> completed) override;
    // The widget's real input raises the element's events (desktop/ElementInput.h).
    void SetEvents(UI::ElementEvents* events) override { mInput->SetEvents(events); }

    GtkWidget* Widget() const { return mWidget; }

private:
    struct Clip;
    GtkWidget* mBox;
    GtkWidget* mWidget;
    std::unique_ptr<ElementInput> mInput;
    Clip* mClip = nullptr;
};

// The dim layer behind pop-ups: a full-size widget in the pop-up layer.
class GtkDimLayer final : public UI::IDimLayer {
public:
    explicit GtkDimLayer(GtkWidget* popupLayer);
    ~GtkDimLayer() override;
    void SetDim(float alpha, bool blocksInput) override;
    GtkWidget* Widget() const { return mWidget; }

private:
    GtkWidget* mBox;
    GtkWidget* mWidget;
};

}  // namespace Lumaro::Desktop
