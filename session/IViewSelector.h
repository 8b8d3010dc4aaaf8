#pragma once
// Where the session's dialogs lead: the view manager selects a view by its type's name. Until the
// view manager exists the session may run without one (the selection is only logged).
#include <string>

namespace Lumaro::UI {

class IViewSelector {
public:
    static constexpr const char* LMLive = "LMLive";
    static constexpr const char* ChannelSelect = "ChannelSelect";
    static constexpr const char* ChannelConnect = "ChannelConnect";

    virtual ~IViewSelector() = default;
    virtual void Select(const std::string& viewType) = 0;
};

}  // namespace Lumaro::UI
