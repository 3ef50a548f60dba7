// The skins the appearance menus offer: texture files named after a prefix.
#pragma once
#include <string>
#include <vector>

struct SkinList {
    std::vector<std::string> files; // "@" + virtual path; the first is "default"
    std::vector<std::string> names; // shown names; the first is "default"
};

// Every listed ".png" file (not "_norm.png" or "_spec.png") whose base name begins with
// prefix, in the file layer's listing order, after "default": the file as "@" + path,
// the name as the base name between the prefix and ".png".
SkinList skin_list(const char *prefix);

// The skin prefix of a bike model ("crf450(2013)" -> "crf450v2013-"); null for a name
// not in the catalogue.
const char *bike_skin_prefix(const char *model_name);

// Fills "Riding Gear", "Helmet" and "Wheel Graphics" with the skins of "rider_body-",
// "rider_head-" and "wheels-" and makes the bike skins of the selected model the source
// of "Bike Graphics" (call before the configuration is read, so its skins resolve).
void skin_lists_install();
