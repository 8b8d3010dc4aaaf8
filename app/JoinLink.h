#pragma once
#include <string>

namespace Lumaro::App {

// The join code of a join link as the desktop hands it over (lumaro://join?joincode=CODE, from
// the desktop file's x-scheme-handler/lumaro); empty for any other text. Arguments are split as
// the deep link handler splits them: at '&', then at '=', without percent-decoding; a later
// "joincode" replaces an earlier one.
std::string JoinCodeOfLink(const std::string& link);

}  // namespace Lumaro::App
