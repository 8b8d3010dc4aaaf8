// A layout's fixed texts follow the translations; values set by code are left alone.
#include <gtest/gtest.h>

#include <adwaita.h>

#include <map>

#include "desktop/LayoutTexts.h"

namespace Lumaro::Desktop {
namespace {

// Holds one text of each kind that is checked: title, description, placeholder, button, check
// button and label. The `lumaro-value` style class is what sets `status` apart from the ordinary
// label `plain`.
const char* LAYOUT = R"(<interface>
  <object class="AdwStatusPage" id="root">
    <property name="title">Join a show</property>
    <property name="description">Type the join code.</property>
    <child>
      <object class="GtkBox">
        <child><object class="GtkEntry" id="code"><property name="placeholder-text">Join code</property></object></child>
        <child><object class="GtkButton" id="join"><property name="label">Join</property></object></child>
        <child><object class="GtkCheckButton" id="again"><property name="label">Do not show this again</property></object></child>
        <child><object class="GtkLabel" id="status"><property name="label">Disconnected</property>
          <style><class name="lumaro-value"/></style></object></child>
        <child><object class="GtkLabel" id="plain"><property name="label">Untranslated</property></object></child>
      </object>
    </child>
  </object>
</interface>)";

TEST(LayoutTexts, FixedTextsAreTranslatedAndFollowUpdates) {
    ASSERT_TRUE(gtk_init_check()) << "no display";
    adw_init();
    // Only two texts have a translation at first; the others are added later to show that an
    // update picks them up.
    std::map<std::string, std::string> words{{"Join a show", "Rejoindre un spectacle"},
                                             {"Join", "Rejoindre"}};
    Event<> updated;
    // The lookup reads `words` by reference, so later changes to the map count at the next update.
    // A missing word comes back as its own key.
    UI::TextSource text{[&](const std::string& key) {
                            auto it = words.find(key);
                            return it == words.end() ? key : it->second;
                        },
                        &updated};
    GtkBuilder* builder = gtk_builder_new_from_string(LAYOUT, -1);
    // The builder keeps the references, so these pointers are good until it is released at the
    // end.
    auto widget = [&](const char* id) { return GTK_WIDGET(gtk_builder_get_object(builder, id)); };
    {
        // Lives in its own block, so that its destruction can be tested while the widgets still
        // exist.
        LayoutTexts texts(widget("root"), text);
        EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(widget("root"))), "Rejoindre un spectacle");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(widget("join"))), "Rejoindre");
        EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(widget("plain"))), "Untranslated")
            << "no translation: the key";

        // The presenter's value is not a key.
        gtk_label_set_label(GTK_LABEL(widget("status")), "Connecting");
        // "Disconnected" gets a translation too: if the label were still tied to its first text,
        // the update would replace "Connecting".
        words["Join code"] = "Code";
        words["Do not show this again"] = "Ne plus afficher";
        words["Disconnected"] = "Déconnecté";
        words["Type the join code."] = "Tapez le code.";
        updated.Raise();
        EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(widget("code"))), "Code");
        EXPECT_STREQ(gtk_check_button_get_label(GTK_CHECK_BUTTON(widget("again"))), "Ne plus afficher");
        EXPECT_STREQ(adw_status_page_get_description(ADW_STATUS_PAGE(widget("root"))), "Tapez le code.");
        EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(widget("status"))), "Connecting");
    }
    // Unbound once gone: an update changes nothing.
    words["Join"] = "Entrer";
    updated.Raise();
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(widget("join"))), "Rejoindre");
    g_object_unref(builder);
}

}  // namespace
}  // namespace Lumaro::Desktop
