#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qel::menu {

// Labels of the menu bar's items that texts elsewhere send the user to. The
// menu bar is built from these and the texts name them through MenuPath, so
// that a text never points to an item that is not there.
inline constexpr const char* kInstrument = "&Instrument";
inline constexpr const char* kFeatureDiscovery = "&SCPI Feature Discovery";
inline constexpr const char* kAddVisaAddress = "&Add VISA Device Address...";
inline constexpr const char* kSetVisaVendor = "Set VISA &Vendor";
inline constexpr const char* kDoNotLoadVisa = "Do not load VISA";

// The way to an item as a text names it: the labels from the menu bar's
// title down, without their mnemonic marks ("&&" stands for a plain "&"),
// joined by "->".
inline std::string MenuPath(std::initializer_list<std::string_view> labels)
{
    std::string path;
    for (const std::string_view label : labels) {
        if (!path.empty())
            path += "->";
        for (std::size_t i = 0; i < label.size(); ++i) {
            if (label[i] == '&' && i + 1 < label.size())
                ++i;
            path += label[i];
        }
    }
    return path;
}

} // namespace qel::menu
