#pragma once
// A label bound to a text key: it shows the key's translation and follows every translation
// update. The desktop passes LanguageManager's lookup and update event.
#include <functional>
#include <string>

#include "foundation/Event.h"
#include "ui/ElementSurface.h"

namespace Lumaro::UI {

struct TextSource {
    std::function<std::string(const std::string& key)> GetText;  // the key itself when untranslated
    Event<>* OnTranslationUpdated = nullptr;
    std::string Text(const std::string& key) const { return GetText ? GetText(key) : key; }
};

class Translate {
public:
    Translate(ITextLabel& label, std::string translateKey, const TextSource& source);
    Translate(const Translate&) = delete;
    Translate& operator=(const Translate&) = delete;

    const std::string& TranslateKey() const { return mKey; }
    // Binds the label to another key and shows its text.
    void ForceTranslate(const std::string& key);

private:
    void Refresh();
    ITextLabel& mLabel;
    std::string mKey;
    TextSource mSource;
    Subscription mSubscription;
};

}  // namespace Lumaro::UI
