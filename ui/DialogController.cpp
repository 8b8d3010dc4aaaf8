/*
 * Builds a dialog for each request and keeps it, paired with its surface, until it closes.
 * DisplayDialog creates the pair, hands the dialog to the view manager, fills in its texts and
 * actions, then selects it. Closing comes back through the callback given to the dialog, which
 * leads to Destroy.
 */
#include "ui/DialogController.h"

#include <algorithm>
#include <utility>

#include "ui/ViewManagerV2.h"

namespace Lumaro::UI {

DialogController::DialogController(ViewManagerV2& manager, IDialogTemplate& dialogTemplate, IDimLayer& dimmer)
    : mManager(manager), mTemplate(dialogTemplate), mDimmer(dimmer) {}

DialogController::~DialogController() {
    // Dialogs before their surfaces.
    for (Entry& e : mDialogs)
        e.dialog.reset();
}

void DialogController::DisplayDialog(std::string title, std::string body, Action confirmAction,
                                     Action cancelAction, std::string confirmText, std::string cancelText) {
    Entry entry;
    entry.surface = mTemplate.Instantiate();
    if (!entry.surface)
        return;
    entry.dialog = std::make_unique<DialogV2>(*entry.surface, &mDimmer, [this](DialogV2& d) { Destroy(d); });
    DialogV2& dialog = *entry.dialog;
    mManager.Adopt(dialog);
    dialog.Initialize();
    dialog.Configure(title, body, std::move(confirmAction), std::move(cancelAction), confirmText, cancelText);
    // Moving the entry into the vector moves only its pointers, so the dialog reference used for
    // Select stays valid.
    mDialogs.push_back(std::move(entry));
    dialog.Select();
}

std::vector<DialogV2*> DialogController::Open() const {
    std::vector<DialogV2*> open;
    for (const Entry& e : mDialogs)
        open.push_back(e.dialog.get());
    return open;
}

void DialogController::Destroy(DialogV2& dialog) {
    auto it = std::find_if(mDialogs.begin(), mDialogs.end(),
                           [&](const Entry& e) { return e.dialog.get() == &dialog; });
    if (it == mDialogs.end())
        return;
    // The entry leaves the list before anything is destroyed, so Open no longer returns it. The
    // dialog goes first because it holds a reference to the surface.
    Entry gone = std::move(*it);
    mDialogs.erase(it);
    gone.dialog.reset();
    gone.surface.reset();
}

}  // namespace Lumaro::UI
