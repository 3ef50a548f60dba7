// The skin lists of the appearance menus and their joining with the configuration.
#include "files/config.h"
#include "files/settings.h"
#include "files/skins.h"
#include "sim/catalogue.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Of these eight files, only the three whose names start exactly with the prefix and end in
// ".png", with no "_norm" or "_spec" suffix, are expected in the list; the one in "gear/" counts,
// while "xrider_body-", ".ppm" and "rider_head-" files do not.
TEST(Skins, ListsThePngsAfterThePrefix) {
    VfsSandbox box;
    for (const char *name :
         {"rider_body-red.png", "rider_body-red_norm.png", "rider_body-red_spec.png",
          "gear/rider_body-blue.png", "xrider_body-green.png", "rider_body-old.ppm",
          "rider_body-.png", "rider_head-white.png"})
        box.write_install(name, "x");
    SkinList skins = skin_list("rider_body-");
    // "default" leads, then the virtual names in sorted order, so "gear/…" comes before
    // "rider_body-…", and "rider_body-.png" before "rider_body-red.png" because '.' sorts before
    // 'r'.
    EXPECT_EQ(skins.files, (std::vector<std::string>{"default", "@gear/rider_body-blue.png",
                                                     "@rider_body-.png", "@rider_body-red.png"}));
    // A name is the text between the prefix and ".png", so the bare prefix file gets an empty
    // name.
    EXPECT_EQ(skins.names, (std::vector<std::string>{"default", "blue", "", "red"}));
    // A prefix with no installed files still yields the lone "default" choice.
    EXPECT_EQ(skin_list("wheels-").files, std::vector<std::string>{"default"});
}

TEST(Skins, EveryBikeModelHasItsPrefix) {
    const char *const *names = bike_model_names();
    for (int i = 0; i < kBikeModelCount; i++)
        EXPECT_NE(bike_skin_prefix(names[i]), nullptr) << names[i];
    EXPECT_STREQ(bike_skin_prefix("kx450f(2013)"), "kx450f-");
    // A model's skin prefix need not come from its own name.
    EXPECT_STREQ(bike_skin_prefix("rs50yz"), "yz125-");
    EXPECT_EQ(bike_skin_prefix("bmx"), nullptr);
}

TEST(Skins, TheConfigurationsSkinsResolve) {
    VfsSandbox box;
    settings_reset();
    for (const char *name : {"rider_body-red.png", "rider_head-gold.png", "wheels-black.png",
                             "kx450f-green.png", "crf450v2013-tricolour.png"})
        box.write_install(name, "x");
    box.write_home("config", "bike=kx450f(2013)\nrider_texture=@rider_body-red.png\n"
                             "head_texture=@rider_head-gold.png\nbike_texture=@kx450f-green.png\n"
                             "wheel_texture=@wheels-missing.png\n");
    // Models, then skin lists, are set up before config_read, so the saved skin texts have choice
    // lists to be matched against.
    settings_set_bike_models(bike_model_names(), kBikeModelCount);
    skin_lists_install();
    config_read();
    const SetupSettings &u = settings().setup;
    EXPECT_EQ(choice_text(u.rider_texture), "@rider_body-red.png");
    EXPECT_EQ(choice_text(u.head_texture), "@rider_head-gold.png");
    EXPECT_EQ(choice_text(u.bike_texture), "@kx450f-green.png");
    // The bike list holds only the configured model's "kx450f-" skins; the installed
    // "crf450v2013-" file is not offered.
    EXPECT_EQ(u.bike_texture.choices, (std::vector<std::string>{"default", "@kx450f-green.png"}));
    // A skin that is not installed leaves the list on its first choice.
    EXPECT_EQ(choice_text(u.wheel_texture), "default");
    settings_reset();
}

} // namespace
