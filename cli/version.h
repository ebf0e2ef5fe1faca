// The version of celtools, one fact: CEL_VERSION, "major.minor.patch" from
// project(VERSION) in the top CMakeLists.txt, defined for every compile.
#pragma once

#include <string_view>

namespace cli {

// What --version prints ("2.0.0").
inline constexpr std::string_view kVersion = CEL_VERSION;

// The major and minor numbers ("2.0"), as the programs' banners print them
// ("Celpress v2.0").
inline constexpr std::string_view kShortVersion = kVersion.substr(0, kVersion.find('.', kVersion.find('.') + 1));

}  // namespace cli
