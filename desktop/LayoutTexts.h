#pragma once
// Puts every fixed text of a layout through the translation lookup and keeps it current on each
// translation update: the text a layout shows is its key. Covered: labels, buttons, check buttons,
// status page titles and descriptions, preference groups and rows, entry placeholders (with the
// accessible label of controls that carry one). Widgets with the style class "lumaro-value" show
// values set by code and are left alone, as are labels with markup.
//
//   LayoutTexts texts(layout.Root(), textSource);   // alive as long as the layout
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "ui/Translate.h"

namespace Lumaro::Desktop {

class LayoutTexts {
public:
    LayoutTexts(GtkWidget* root, const UI::TextSource& text);
    ~LayoutTexts();
    LayoutTexts(const LayoutTexts&) = delete;
    LayoutTexts& operator=(const LayoutTexts&) = delete;
    size_t Count() const { return mBindings.size(); }

    struct Binding;

private:
    void Walk(GtkWidget* widget, const UI::TextSource& text);
    std::vector<std::unique_ptr<Binding>> mBindings;
};

}  // namespace Lumaro::Desktop
