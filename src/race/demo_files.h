// The demo files: their names (the rolling "@demos/default.vqdemo" with its numbered
// backups, names given with "namedemo", the time-trial laps in the track folder), copying
// one, the list of demos, and the information and damage reports of a demo file.
#pragma once
#include <string>
#include <vector>

constexpr int kDemoMaxBackups = 100;
constexpr const char *kDemoDefaultName = "@demos/default.vqdemo";

// Whether the virtual name can be opened for reading.
bool demo_file_exists(const std::string &name);
// Whether name is one of the rolling demos ("demos/default*.vqdemo", any letter case),
// which a recording or its backup rotation would touch.
bool demo_is_default_name(const std::string &name);
// "@demos/<name>", or with "-2" ... "-99" before ".vqdemo" when that is taken; empty when
// every one is.
std::string demo_free_name(const std::string &name);
// The name the console command "namedemo <name>" asks for, with ".vqdemo" added when
// missing; empty, with the message in problem, for a name too long, empty or holding
// "/", "\" or "..", one beginning with "default", or one already taken.
std::string demo_custom_name(const char *args, std::string &problem);
// Rotates the numbered backups of "@demos/default.vqdemo" for n (clamped to 0 .. 100).
void demo_backups_rotate(int n);

// The time-trial laps: the lap being ridden and the fastest one, in the track folder.
std::string demo_lastlap_name(const std::string &track);
std::string demo_fastlap_name(const std::string &track);
// Copies a file byte for byte (1024-byte chunks, a safe save of the target). Success.
bool demo_copy_file(const std::string &from, const std::string &to);

struct DemoList {
    std::vector<std::string> names;   // virtual names ("demos/....vqdemo")
    std::vector<std::string> display; // the part after the last "/" and before the last "."
};
// Every listed name beginning with "demos/" and ending in ".vqdemo" (logged with debug).
void demo_list_build();
const DemoList &demo_list();
// The head of a demo file as text (version, track, race values, riders, duration, number
// of blocks). False, with the reason in error, when it is not a readable demo.
bool demo_info_text(const std::string &name, std::string &out, std::string &error);
// When the demo name can be opened but part of it cannot be read: true, with a sentence
// saying from which point and how much of it plays.
bool demo_damage_text(const std::string &name, std::string &out);

// The demo a name given by the user means: the name itself when it exists as given (a
// path from the current folder, or a virtual name), else the same name in the demos
// folder ("demos/x.vqdemo" and "x.vqdemo" both find "@demos/x.vqdemo"), else the name.
std::string demo_find(const std::string &name);
// The user's demos folder as a path ("<home>/demos/"), where recordings are written.
std::string demo_folder();
