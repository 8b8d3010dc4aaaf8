#pragma once
// Test support: selects the app's "local" environment for a running devstack the way the app does
// it, through the settings file the devstack writes.
#include <string>

#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "platform/Preferences.h"

namespace Lumaro::TestSupport {

// Writes `settingsPath`, loads it into `settings` and selects "local"; false with `error` set when
// a step fails.
inline bool SelectLocalEnvironment(const DevStack::Devstack& stack, const std::string& settingsPath,
                                   platform::IPreferences& preferences, Settings& settings,
                                   std::string& error) {
    if (!DevStack::WriteSettingsFile(settingsPath, DevStack::DefaultSettingsTemplate(), stack.Local(),
                                     &error))
        return false;
    if (!Settings::LoadFromFile(settingsPath, settings, error))
        return false;
    Config::Reset();
    Config::Initialise(preferences, settings);
    if (!Config::SetEnvironment("local")) {
        error = "the local environment could not be selected";
        return false;
    }
    return true;
}

}  // namespace Lumaro::TestSupport
