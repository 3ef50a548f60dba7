/*
 * Turns the virtual file listing into skin choices by matching texture base names against a
 * prefix, and maps each bike model name to its prefix through a fixed table. skin_lists_install
 * fills the rider, helmet and wheel choices once, then registers bike_skins as the source for the
 * bike choice, so that list is rebuilt whenever the model changes. A model missing from the table
 * is offered only "default".
 */
#include "files/skins.h"

#include "files/settings.h"
#include "files/vfs.h"

#include <cstring>

namespace {

// A string shorter than the suffix never matches; the comparison is case-sensitive, so ".PNG" is
// not ".png".
bool ends_with(const std::string &s, const char *suffix) {
    std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

struct BikePrefix {
    const char *model, *prefix;
};

// The skin prefix of every bike model; models of one family share their skins.
constexpr BikePrefix kBikePrefixes[] = {
    {"450sxf(2013)", "450sxfv2013-"},
    {"crf450(2013)", "crf450v2013-"},
    {"kx450f(2013)", "kx450f-"},
    {"rmz450(2013)", "rmz450-"},
    {"yz450f(2013)", "yz450f-"},
    {"350sxf(2013)", "350sxfv2013-"},
    {"450sxf(2011)", "450sxf-"},
    {"crf450(2011)", "crf450-"},
    {"kx450f(2011)", "kx450f-"},
    {"rmz450(2011)", "rmz450-"},
    {"yz450f(2011)", "yz450f-"},
    {"350sxf(2011)", "350sxf-"},
    {"250sx(2012)", "250sx-"},
    {"cr250(2007)", "cr250-"},
    {"kx250(2006)", "kx250-"},
    {"rm250(2008)", "rm250-"},
    {"yz250(2012)", "yz250-"},
    {"250sxf(2013)", "250sxfv2013-"},
    {"crf250(2013)", "crf250v2010-"},
    {"kx250f(2013)", "kx250fv2013-"},
    {"rmz250(2013)", "rmz250v2010-"},
    {"yz250f(2013)", "yz250fv2010-"},
    {"250sxf(2009)", "250sxf-"},
    {"crf250(2009)", "crf250-"},
    {"crf250(2008)", "crf250-"},
    {"crf250(2007)", "crf250-"},
    {"kx250f(2009)", "kx250f-"},
    {"kx250f(2008)", "kx250f-"},
    {"kx250f(2007)", "kx250f-"},
    {"rmz250(2009)", "rmz250-"},
    {"rmz250(2008)", "rmz250-"},
    {"rmz250(2007)", "rmz250-"},
    {"yz250f(2009)", "yz250f-"},
    {"yz250f(2008)", "yz250f-"},
    {"yz250f(2007)", "yz250f-"},
    {"yz250f_se(2006)", "yz250f_se-"},
    {"125sx", "125sx-"},
    {"cr125", "cr125-"},
    {"rs50cr", "cr125-"},
    {"kx125", "kx125-"},
    {"rs50kx", "kx125-"},
    {"rm125", "rm125-"},
    {"rs50rm", "rm125-"},
    {"yz125", "yz125-"},
    {"rs50yz", "yz125-"},
};

// Only the file strings are returned; the shown names that skin_list builds are dropped here.
std::vector<std::string> bike_skins(const std::string &model) {
    const char *prefix = bike_skin_prefix(model.c_str());
    if (!prefix) return {"default"};
    return skin_list(prefix).files;
}

} // namespace

SkinList skin_list(const char *prefix) {
    SkinList out;
    out.files.push_back("default");
    out.names.push_back("default");
    if (!prefix) return out;
    const std::size_t prefix_length = std::strlen(prefix);
    for (const std::string &path : vfs_list()) {
        if (!ends_with(path, ".png") || ends_with(path, "_norm.png") ||
            ends_with(path, "_spec.png"))
            continue;
        // The prefix is matched against the base name, so a skin may sit in any directory; a path
        // without '/' is its own base name.
        std::size_t slash = path.rfind('/');
        std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        // The size check leaves room for the prefix plus ".png": with prefix "wheels-" (7
        // characters), "wheels-red.png" (14) passes and gives the name "red", while "wheels-"
        // followed directly by ".png" gives an empty name.
        if (base.size() < prefix_length + 4 || base.compare(0, prefix_length, prefix) != 0)
            continue;
        out.files.push_back("@" + path);
        out.names.push_back(base.substr(prefix_length, base.size() - prefix_length - 4));
    }
    return out;
}

// Linear search with an exact, case-sensitive match, so "CRF450(2013)" is not found and null is
// returned.
const char *bike_skin_prefix(const char *model_name) {
    if (!model_name) return nullptr;
    for (const BikePrefix &b : kBikePrefixes)
        if (std::strcmp(b.model, model_name) == 0) return b.prefix;
    return nullptr;
}

void skin_lists_install() {
    SetupSettings &u = settings().setup;
    choice_set_texts(u.rider_texture, skin_list("rider_body-").files);
    choice_set_texts(u.head_texture, skin_list("rider_head-").files);
    choice_set_texts(u.wheel_texture, skin_list("wheels-").files);
    // The source has to be set before settings_bike_changed, which rebuilds the bike skins of the
    // selected model through it.
    settings_set_bike_skin_source(bike_skins);
    settings_bike_changed();
}
