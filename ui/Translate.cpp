/*
 * Sets a label's text from its key at construction, on a key change and on each translation
 * update.
 */
#include "ui/Translate.h"

#include <utility>

namespace Lumaro::UI {

Translate::Translate(ITextLabel& label, std::string translateKey, const TextSource& source)
    : mLabel(label), mKey(std::move(translateKey)), mSource(source) {
    Refresh();
    // Without an update event, the text changes only through ForceTranslate.
    if (mSource.OnTranslationUpdated)
        mSubscription = mSource.OnTranslationUpdated->Subscribe([this] { Refresh(); });
}

void Translate::ForceTranslate(const std::string& key) {
    mKey = key;
    Refresh();
}

void Translate::Refresh() {
    mLabel.SetText(mSource.Text(mKey));
}

}  // namespace Lumaro::UI
