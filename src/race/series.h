// Points series: championships against a fixed field of roster robots, read from
// ".series" files at start-up. Each event is a race session; its result is recorded in a
// per-series standings file in the home folder, events are grouped into rounds of one or
// more motos that give championship points, and the next event's start gate follows the
// previous event's finishing order.
//
// The ".series" file (items separated by any white space): the title (in double quotes,
// or one word); the entrant count N and the skill word ("Novice", "Amateur", anything
// else Expert); N roster numbers; the event count E; then per event its title, the track
// folder (quoted or one word, exactly as listed), minutes and laps, 40 moto points and 40
// overall points. A non-zero first overall point marks the last event of a round.
//
// The standings file ("@" + the series file's name + "_standings"): one line per recorded
// event holding N + 1 values "%d " (1-based finishing places of entrants 0 .. N - 1, then
// of the player) and "\n". Entrant index N stands for the player throughout.
#pragma once
#include <string>
#include <vector>

struct Stream;

constexpr int kSeriesMaxRiders = 160;   // entrants + the player
constexpr int kSeriesTablePlaces = 40;  // places each points table of the file gives
constexpr int kSeriesListPageSize = 20; // titles on one page of the series list

struct SeriesEvent {
    std::string title;
    int track = 0;   // index in the track list
    int minutes = 0; // time limit, 0 for a race over laps only
    int laps = 0;    // laps, or extra laps after the time limit
    int moto_points[kSeriesMaxRiders] = {};    // by finishing place 0 .. 159
    int overall_points[kSeriesMaxRiders] = {}; // by overall place of the round it ends
    int positions[kSeriesMaxRiders] = {};      // recorded: 0-based place of entrant k
    int overall_positions[kSeriesMaxRiders] = {}; // recorded round end: overall place of k
};

struct PointsSeries {
    std::string name;           // virtual name of the ".series" file
    std::string title;
    std::string standings_path; // "@" + name + "_standings"
    std::vector<SeriesEvent> events;
    int completed = 0;      // recorded events; the next one is events[completed]
    int skill = 2;          // 0 novice, 1 amateur, 2 expert
    int entrant_count = 0;  // N
    int entrant_numbers[kSeriesMaxRiders] = {};
};

struct SeriesState {
    std::vector<PointsSeries> list; // in the order of the file list
    int selected = -1;              // the series the standings page shows
    int in_progress = -1;           // series of the event entered and not yet recorded
    int event_in_progress = -1;     // that event's index
    int list_page = 0;              // page of the series list
    std::string standings_saved;    // where the last standings file went, empty on failure
};

SeriesState &series_state();

// Reads one series from s (name = its virtual name, for the log and the standings path).
// Tracks are looked up in the track list. False when the series is to be left out: a
// missing title, count, skill word, number or event count; N < 0 or N + 1 > 160; an
// entrant number that names no roster robot; E < 0; an incomplete event or one naming a
// track that is not listed. With --debug the log says what was read and why a series
// was refused.
bool series_parse(Stream *s, const std::string &name, PointsSeries &out);
// Reads the series' standings file: N + 1 places per event, event by event, stopping at
// the first short group or value outside 1 .. N + 1 (that event and the later ones stay
// unrecorded); sets completed and computes the overall places.
void series_read_standings(PointsSeries &series);
// Rewrites the standings file whole (a safe save: the old file survives a failed write,
// which is shown as a message). Success.
bool series_write_standings(const PointsSeries &series);
// Start-up: every ".series" name of the sorted file list that parses, with its standings.
// Resets the selection, the event in progress and the list page.
void series_load_all();

// Whether the event ends a round (its first overall point is not zero).
bool series_event_ends_round(const SeriesEvent &event);
// Fills overall_positions of every recorded round-ending event: per round the entrants
// ordered by their summed moto points, ties by the place in the round's last event, then
// by entrant index.
void series_compute_overall(PointsSeries &series);

// One rider of a finishing order, as the recording needs it.
struct SeriesFinisher {
    std::string number; // the bike's number text
    bool player = false;
    bool placed = true; // the player: counts (final order, or finished without penalty)
};
// Records the finishing order as the result of event (every place first set to N): the
// player takes the next place when placed; any other rider takes the next place for the
// first entrant whose number it carries. The player is never matched with an entrant, so
// a player carrying an entrant's number is placed once. Then completed + 1 and the overall
// places are computed. Does not write the file.
void series_record_order(PointsSeries &series, int event, const std::vector<SeriesFinisher> &order);
// Records the event in progress from the race session's standings (final when they are,
// else the live order), writes the standings file and clears the markers. Does nothing
// without an event in progress, and only clears the markers when the series' completed
// count no longer matches it (the points were reset).
void series_record_result();

// The 160 slot codes of the series' next event: the first event lines entrant k up in
// slot k (1000 + number) and the player in slot N; later events fill the gate order,
// last place of the previous event first, its winner last. Beyond the 40-slot gate order
// (more than 39 entrants) riders go to slots 40, 41, ... False when every event is
// recorded.
bool series_start_slots(const PointsSeries &series, int slots[kSeriesMaxRiders]);
// Starts the series' next event: its slots, its track selected in the menu, any server
// connection left, and the race session (Record Demo setting, minutes x 60 x 128 steps,
// laps, skill). False when every event is recorded or the session could not start.
bool series_start_event(int series);

// The standings page's actions on the selected series. Each returns whether the menu
// closes. "Enter Next Event": nothing while this series' event is in progress, else the
// next event starts and is marked in progress. "Practice Next Event": the next event
// starts unmarked (an event in progress is recorded first by the session start).
bool series_enter_next_event();
bool series_practice_next_event();
// "Reset Points": no event of the selected series counts as recorded (in memory only;
// the file keeps its lines until the next recorded event rewrites it).
void series_reset_points();
// The series list: choosing entry index (of the whole list) selects it.
void series_choose(int index);
// Pages of the series list (at least 1) and the entries of page p: [first, first + count).
int series_list_pages();
void series_list_page_entries(int page, int &first, int &count);
// The series whose file has this virtual name (a leading "@" is ignored), or -1.
int series_find(const std::string &name);
