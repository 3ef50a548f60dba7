/*
 * Tests command-line parsing: option_match's rules for one option at a cursor, then
 * parse_command_line's messages, clamps, text options, file arguments and help text. The parse
 * helper runs the whole parser on a fresh global ProcessFlags and gathers everything it produced
 * into a Parsed. A return code of 1 means an error, 0 means help or version was printed, and -1
 * means the program goes on, sometimes with a notice in err. Each case builds its own argv, so no
 * case depends on another.
 */
#include "core/cmdline.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One parse's results: the return code, the CommandLine filled in, a copy of the global process
// flags afterwards, and the text written for stderr and stdout.
struct Parsed {
    int rc;
    CommandLine cl;
    ProcessFlags pf;
    std::string err, out;
};

// args is taken by value because argv points into these strings, which must stay alive through the
// parse.
Parsed parse(std::vector<std::string> args) {
    // The parser writes the global flags, so they are reset first. Otherwise values from an
    // earlier case would show up in this one.
    process_flags() = ProcessFlags{};
    // A program name goes in argv[0], as the system gives it. That is also the name the help and
    // error texts use.
    args.insert(args.begin(), "vantorq");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    // argv ends with a null pointer, as a real argv does. argc leaves it out.
    argv.push_back(nullptr);
    Parsed p;
    p.rc = parse_command_line(int(args.size()), argv.data(), p.cl, p.err, p.out);
    // The flags are copied out because the next parse resets the global.
    p.pf = process_flags();
    return p;
}

TEST(OptionMatch, Rules) {
    // One option_match case: the arguments, the option's name and whether it takes a value, then
    // the expected match, value, count of arguments consumed and whether "--" ended the options.
    struct Case {
        std::vector<const char *> args;
        const char *name;
        bool takes_value;
        bool matched;
        const char *value; // expected value, null for none
        int consumed;
        bool ended;
    };
    // "=value" is accepted only by options that take a value. A value glued on without "=" never
    // matches. A value option given last still matches, with no value. A "--" followed by more
    // arguments is consumed and ends the options, but a lone final "--" is left alone.
    const Case cases[] = {
        {{"--warp"}, "--warp", false, true, nullptr, 1, false},
        {{"--warp=1"}, "--warp", false, false, nullptr, 0, false},
        {{"--lock-fps", "30"}, "--lock-fps", true, true, "30", 2, false},
        {{"--lock-fps=30"}, "--lock-fps", true, true, "30", 1, false},
        {{"--lock-fps30"}, "--lock-fps", true, false, nullptr, 0, false},
        {{"--lock-fps"}, "--lock-fps", true, true, nullptr, 1, false},
        {{"--", "--warp"}, "--lock-fps", true, false, nullptr, 1, true},
        {{"--"}, "--warp", false, false, nullptr, 0, false},
        {{"x"}, "--warp", false, false, nullptr, 0, false},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        // The cursor starts with every argument remaining and the options not yet ended.
        OptionCursor cur{int(argv.size()), argv.data(), false};
        // A non-null marker, so the test can see that option_match writes null itself whenever no
        // value is expected.
        const char *value = "unset";
        bool m = option_match(cur, c.name, c.takes_value, &value);
        SCOPED_TRACE(std::string(c.args[0]) + " vs " + c.name);
        EXPECT_EQ(m, c.matched);
        if (c.value)
            EXPECT_STREQ(value, c.value);
        else
            EXPECT_EQ(value, nullptr);
        // Consumed = arguments at the start minus those still remaining.
        EXPECT_EQ(int(argv.size()) - cur.remaining, c.consumed);
        EXPECT_EQ(cur.options_ended, c.ended);
    }
    // Nothing matches once the options have ended.
    char *arg = const_cast<char *>("--warp");
    // A cursor whose options have already ended. A null value pointer is accepted for an option
    // without a value.
    OptionCursor ended{1, &arg, true};
    EXPECT_FALSE(option_match(ended, "--warp", false, nullptr));
}

TEST(CommandLine, BadValuesEndWithTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Empty, nan, inf and non-numeric text are all rejected. Unlike --texture-detail or
    // --fake-lag, which clamp, --laps 1001 and --robots 41 fail outright. --name rejects control
    // characters such as a newline.
    const Case cases[] = {
        {{"--texture-detail", "x"},
         "Bad arg for --texture-detail: use a whole number, 0 (full detail) to 4\n"},
        {{"--ground-texture-detail", ""},
         "Bad arg for --ground-texture-detail: use a whole number, 0 (full detail) to 4\n"},
        {{"--roostfrequency", "many"}, "Bad arg for --roostfrequency: use a whole number, 0 to 1000\n"},
        {{"--erode", "nan"}, "Bad arg for --erode: use a number, 0 to 100\n"},
        {{"--detail", "inf"}, "Bad arg for --detail: use a number\n"},
        {{"--max-detail-distance", "far"}, "Bad arg for --max-detail-distance: use a number\n"},
        {{"--lod-scale", "-"}, "Bad arg for --lod-scale: use a positive number\n"},
        {{"--lod-bias", "b"}, "Bad arg for --lod-bias: use a number\n"},
        {{"--lock-fps", "fast"}, "Bad arg for --lock-fps: use a number of frames per second\n"},
        {{"--fake-lag", "?"}, "Bad arg for --fake-lag: use a number of milliseconds, 0 to 1000\n"},
        {{"--fake-loss", "%"}, "Bad arg for --fake-loss: use a whole number of percent, 0 to 100\n"},
        {{"--chase-center", "1,2"}, "Bad arg for --chase-center: use three numbers: X,Y,Z\n"},
        {{"--max-seconds", "long"}, "Bad arg for --max-seconds: use a number of seconds\n"},
        {{"--laps", "1001"}, "Bad arg for --laps: use a whole number, 0 to 1000\n"},
        {{"--minutes", "-1"}, "Bad arg for --minutes: use a whole number, 0 to 60\n"},
        {{"--skill", "pro"}, "Bad arg for --skill: use novice, amateur or expert\n"},
        {{"--robots", "41"}, "Bad arg for --robots: use a whole number, 0 to 40\n"},
        {{"--name", ""}, "Bad arg for --name: use 1 to 63 printable characters\n"},
        {{"--name", "a\nb"}, "Bad arg for --name: use 1 to 63 printable characters\n"},
        {{"--number", "1234"}, "Bad arg for --number: use a number of 1 to 3 digits\n"},
        {{"--number", "7a"}, "Bad arg for --number: use a number of 1 to 3 digits\n"},
        // A numeric option given last has no value and reports its message.
        {{"--lock-fps"}, "Bad arg for --lock-fps: use a number of frames per second\n"},
        {{"--bogus"}, "bad option '--bogus'\nTry 'vantorq --help' for the options.\n"},
        {{"--warp=yes"}, "bad option '--warp=yes'\nTry 'vantorq --help' for the options.\n"},
        {{"--lock-fps30"}, "bad option '--lock-fps30'\nTry 'vantorq --help' for the options.\n"},
        {{"a.vqdemo", "b.vqdemo"}, "Too many files!\n"},
        {{"--", "-x", "y"}, "Too many files!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Parsed p = parse(c.args);
        // Every bad case stops the program with code 1 and exactly the message listed.
        EXPECT_EQ(p.rc, 1);
        EXPECT_EQ(p.err, c.message);
    }
}

TEST(CommandLine, ValuesAndClamps) {
    // Out-of-range whole numbers are clamped rather than refused: 9 becomes 4.
    EXPECT_EQ(*parse({"--texture-detail", "9"}).cl.model_texture_reduction, 4);
    // "--texture-detail=-3" sets the ground texture detail as well, clamped up to 0.
    EXPECT_EQ(*parse({"--texture-detail=-3"}).cl.ground_texture_reduction, 0);
    // Fake lag is given in milliseconds, stored in seconds and capped at one second: 40 gives 0.04
    // and 2500 gives 1.0.
    EXPECT_DOUBLE_EQ(parse({"--fake-lag", "2500"}).pf.fake_lag, 1.0);
    EXPECT_DOUBLE_EQ(parse({"--fake-lag", "-5"}).pf.fake_lag, 0.0);
    EXPECT_DOUBLE_EQ(parse({"--fake-lag", "40"}).pf.fake_lag, 0.04);
    EXPECT_EQ(parse({"--fake-loss", "250"}).pf.fake_loss, 100);
    EXPECT_DOUBLE_EQ(parse({"--erode", "150"}).pf.erosion_rate, 100);
    EXPECT_EQ(*parse({"--roostfrequency", "5000"}).cl.roost_count, 1000);
    // A scale of 0 is raised to a floor of 0.000001 instead of being rejected.
    EXPECT_DOUBLE_EQ(*parse({"--lod-scale", "0"}).cl.model_lod_scale, 0.000001);
    // Minutes beyond the setting's range race its most, and say so.
    Parsed long_race = parse({"--minutes", "70"});
    // Over 60 minutes the parse still goes on (-1), with 60 minutes and a notice in err. Exactly
    // 60 gives no notice.
    EXPECT_EQ(long_race.rc, -1);
    EXPECT_EQ(*long_race.cl.minutes, 60);
    EXPECT_EQ(long_race.err, "vantorq: --minutes 70 is more than 60; the race has 60 min\n");
    EXPECT_EQ(parse({"--minutes", "60"}).err, "");
    // Loose and atoi options never fail.
    Parsed loose = parse({"--width", "wide", "--depth", "24bit", "--draw-fps", "x"});
    EXPECT_EQ(loose.rc, -1);
    // "wide" leaves the width unset. "24bit" is read from its leading digits as 24. "x" for
    // --draw-fps reads as 0.
    EXPECT_FALSE(loose.cl.xres.has_value());
    EXPECT_EQ(loose.cl.startup.colour_bits, 24);
    EXPECT_EQ(*loose.cl.draw_fps, 0);
    Parsed cc = parse({"--chase-center=1.5,2,-3"});
    // The three numbers after "=" become X, Y and Z.
    EXPECT_DOUBLE_EQ(cc.cl.startup.chase_center[0], 1.5);
    EXPECT_DOUBLE_EQ(cc.cl.startup.chase_center[2], -3);
}

TEST(CommandLine, TextOptionsAndFiles) {
    // A lowercase "vantorq:" prefix is stripped. The uppercase one is kept, so the prefix test is
    // case-sensitive.
    EXPECT_EQ(parse({"--connect", "vantorq:host:19800"}).pf.connect_address, "host:19800");
    EXPECT_EQ(parse({"--connect=VANTORQ:host"}).pf.connect_address, "VANTORQ:host");
    // Text options given last behave as if not given.
    Parsed last = parse({"--track"});
    // A text option given last leaves its value empty and still lets the program run.
    EXPECT_EQ(last.rc, -1);
    EXPECT_TRUE(last.pf.startup_track.empty());
    Parsed pw = parse({"--password"});
    EXPECT_FALSE(pw.pf.has_password);
    EXPECT_EQ(parse({"--track", "rabbithill"}).pf.startup_track, "rabbithill");
    // After "--" an argument starting with "-" is the file to play.
    Parsed after = parse({"--warp", "--", "-odd.vqdemo"});
    EXPECT_EQ(after.rc, -1);
    // Options before "--" still take effect. The argument after it becomes the file even though it
    // starts with "-".
    EXPECT_TRUE(after.cl.startup.warp);
    EXPECT_EQ(after.pf.play_file, "-odd.vqdemo");
    // "--" given last simply ends the options.
    EXPECT_EQ(parse({"--"}).rc, -1);
    // --bikes consumes its value and says it does nothing.
    Parsed bikes = parse({"--bikes", "3"});
    EXPECT_EQ(bikes.rc, -1);
    // The number after --bikes is consumed, so it is not taken as the file to play.
    EXPECT_EQ(bikes.err, "--bikes doesn't do anything anymore\n");
    EXPECT_TRUE(bikes.pf.play_file.empty());
}

TEST(CommandLine, HelpGroupsTheOptionsWithTheirValues) {
    Parsed p = parse({"--help"});
    // Help prints to out and returns 0. The texts below include option names with their value
    // placeholders and the group headings.
    EXPECT_EQ(p.rc, 0);
    for (const char *text :
         {"--fugly", "--print-orientation", "--headless", "--max-seconds S", "--version",
          "--connect HOST[:PORT]", "--skill SKILL", "\nOnline:\n", "\nDebugging:\n",
          "\nExamples:\n", "without effect: --nommx --max-detail-distance F --bikes X\n"})
        EXPECT_NE(p.out.find(text), std::string::npos) << text;
    // The options without effect are listed once, together.
    EXPECT_EQ(p.out.find("--bikes"), p.out.rfind("--bikes"));
    EXPECT_EQ(parse({"--version"}).rc, 0);
    Parsed who = parse({"--name", "Ann Lee", "--number=7"});
    // A name with a blank is taken whole, and "--number=7" is read as the same option as "--number
    // 7".
    EXPECT_EQ(*who.cl.rider_name, "Ann Lee");
    EXPECT_EQ(*who.cl.rider_number, "7");
}

} // namespace
