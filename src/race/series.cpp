/*
 * Loads the points series named by ".series" files into one module-wide SeriesState, restores each
 * series' recorded places from its standings file, and carries out the standings page's actions.
 * At start-up, series_load_all parses each file with series_parse. series_read_standings then
 * fills positions and completed, and series_compute_overall derives the round places. Entering an
 * event goes through series_start_event, which builds the gate with series_start_slots and starts
 * a session, and sets the in_progress and event_in_progress markers. After the race,
 * series_record_result checks those markers, records session_order through series_record_order and
 * rewrites the standings file.
 */
#include "race/series.h"

#include "files/settings.h"
#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "race/session.h"
#include "race/standings.h"
#include "race/timing.h"
#include "sim/bike.h"
#include "sim/step_rate.h"
#include "track/gates.h"
#include "track/track.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Must agree with the 1023 width in the "%1023s" scans below; the word buffers hold kTextMax + 1
// chars for the terminator.
constexpr int kTextMax = 1023;        // longest title or word of a series file
// The start gate of later events: 15 slots two apart for small fields, else 40 slots
// spreading out from the middle of the gate.
constexpr int kSmallGate[] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34};
// With n <= 14 the n entrants plus the player need at most 15 gate positions, exactly what
// kSmallGate holds.
constexpr int kSmallFieldMax = 14;
// Gate order j maps to a slot: the first riders placed get slot 10 and then alternate outward (9,
// 11, 8, ...), and the later ones fill 21 .. 39.
constexpr int kWideGate[] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3,
                             17, 2, 18, 1, 19, 0, 20, 21, 22, 23, 24, 25, 26, 27,
                             28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
// kMaxMinutes is the largest minute count whose step count still fits an int, so the clamped
// product in series_start_event cannot overflow.
constexpr int kStepsPerMinute = 60 * kStepsPerSecond;
constexpr int kMaxMinutes = INT_MAX / kStepsPerMinute;

struct SeriesModule {
    SeriesState state;
};
// The single state every function here uses; series_state hands it out.
SeriesModule g;

bool debug_log() {
    return process_flags().debug_level >= 1;
}

// A text in double quotes (blanks before the opening quote skipped, at most kTextMax
// characters, none of them a quote), or one word. False when nothing could be read.
bool read_text(Stream *s, std::string &out) {
    // Peeks rather than reads, so an opening quote can be recognised before it is consumed.
    int c = stream_peek(s);
    while (c >= 0 && std::isspace(c)) {
        stream_getc(s);
        c = stream_peek(s);
    }
    if (c != '"') {
        char word[kTextMax + 1];
        // An unquoted text is one scanned word of at most 1023 characters.
        if (stream_scan(s, "%1023s", word) != 1) return false;
        out = word;
        return true;
    }
    stream_getc(s);
    out.clear();
    for (c = stream_getc(s); c != '"'; c = stream_getc(s)) {
        // The end of the stream before the closing quote, or a text past kTextMax characters,
        // fails the read.
        if (c < 0 || int(out.size()) >= kTextMax) return false;
        out += char(c);
    }
    return true;
}

// False at the end of the stream or on anything that does not scan as a number.
bool read_int(Stream *s, int &out) {
    return stream_scan(s, "%d", &out) == 1;
}

// Reads one event's title, track, race length and tables.
bool read_event(Stream *s, const std::string &name, SeriesEvent &e) {
    std::string track;
    if (!read_text(s, e.title) || !read_text(s, track)) return false;
    // The track name must match an entry of the track list; -1 refuses the whole series.
    e.track = track_list_find(track.c_str());
    if (e.track < 0) {
        if (debug_log())
            log_printf("series %s: no track '%s' for event %s\n", name.c_str(), track.c_str(),
                       e.title.c_str());
        return false;
    }
    if (debug_log()) log_printf("  event %s (%s)\n", track.c_str(), e.title.c_str());
    if (stream_scan(s, "%d %d", &e.minutes, &e.laps) != 2) return false;
    // Only the first 40 entries of each table come from the file; places 40 .. 159 keep the zero
    // of the fresh SeriesEvent and score nothing.
    for (int p = 0; p < kSeriesTablePlaces; ++p)
        if (!read_int(s, e.moto_points[p])) return false;
    for (int p = 0; p < kSeriesTablePlaces; ++p)
        if (!read_int(s, e.overall_points[p])) return false;
    if (debug_log()) log_printf("  event %s (%s)\n", track.c_str(), e.title.c_str());
    return true;
}

bool ends_with(const std::string &s, const char *tail) {
    std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The session's riders in standings order, as the recording sees them.
std::vector<SeriesFinisher> session_order() {
    const RaceSession &rs = session();
    const Standings &st = standings();
    // Once results are final the final order is used, else the live standings.
    const std::vector<StandingRecord> &order = rs.results_final ? st.final_order : st.live;
    RaceLaps race{rs.total_laps, standings_leader_gates()};
    std::vector<SeriesFinisher> out;
    for (const StandingRecord &r : order) {
        RiderSlot &slot = session_slot(r.slot);
        // Slots without a bike are left out of the order.
        if (!slot.bike) continue;
        SeriesFinisher f;
        f.number = slot.bike->number_text;
        // The player is the rider of the human slot, whoever rides it (the autopilot
        // does in a headless run).
        f.player = slot.code == kSlotHuman;
        // In the live order the player counts only after finishing with no cutting penalty; in the
        // final order placed stays true.
        if (f.player && !rs.results_final)
            f.placed = has_finished(gates(), slot.bike->gates, race) && cutting_penalty(r.slot) == 0;
        out.push_back(f);
    }
    return out;
}

// Makes the event's track the one selected in the menu (the one the session loads).
void select_track(int track) {
    const TrackList &tl = track_list();
    // An index outside the track list changes nothing; otherwise the menu index becomes the last
    // settings entry whose id equals the track's folder.
    if (track < 0 || track >= tl.count) return;
    Settings &st = settings();
    for (std::size_t i = 0; i < st.track_ids.size(); ++i)
        if (st.track_ids[i] == tl.dirs[std::size_t(track)]) st.track.index = int(i);
}

PointsSeries *series_at(int index) {
    std::vector<PointsSeries> &list = g.state.list;
    // Null for -1 (nothing selected) or any other index outside the list.
    return index >= 0 && index < int(list.size()) ? &list[std::size_t(index)] : nullptr;
}

} // namespace

SeriesState &series_state() {
    return g.state;
}

bool series_parse(Stream *s, const std::string &name, PointsSeries &out) {
    // Reset first, so a refused series keeps no fields from an earlier parse.
    out = PointsSeries{};
    out.name = name;
    out.standings_path = "@" + name + "_standings";
    if (!read_text(s, out.title)) return false;
    if (debug_log()) log_printf("series %s (%s)\n", name.c_str(), out.title.c_str());
    int n = 0;
    char skill[kTextMax + 1];
    if (stream_scan(s, "%d %1023s", &n, skill) != 2) return false;
    // The player takes index N, so N + 1 riders must fit the 160 slots: N is at most 159.
    if (n < 0 || n + 1 > kSeriesMaxRiders) {
        if (debug_log()) log_printf("series %s: %d entrants\n", name.c_str(), n);
        return false;
    }
    out.entrant_count = n;
    // Any skill word other than "Novice" or "Amateur" gives expert (2).
    out.skill = std::strcmp(skill, "Novice") == 0 ? 0 : std::strcmp(skill, "Amateur") == 0 ? 1 : 2;
    for (int k = 0; k < n; ++k) {
        if (!read_int(s, out.entrant_numbers[k])) return false;
        if (roster_index(out.entrant_numbers[k]) < 0) {
            if (debug_log())
                log_printf("series %s: no robot with number %d\n", name.c_str(),
                           out.entrant_numbers[k]);
            return false;
        }
    }
    int events = 0;
    if (!read_int(s, events)) return false;
    if (events < 0) {
        if (debug_log()) log_printf("series %s: %d events\n", name.c_str(), events);
        return false;
    }
    // Events are read one at a time: a huge count in a short file costs nothing.
    for (int e = 0; e < events; ++e) {
        SeriesEvent event;
        if (!read_event(s, name, event)) return false;
        out.events.push_back(std::move(event));
    }
    return true;
}

// A missing file leaves completed at 0; the overall places are still computed below.
void series_read_standings(PointsSeries &series) {
    series.completed = 0;
    Stream *s = vfs_open(series.standings_path.c_str(), "rb");
    if (s) {
        const int riders = series.entrant_count + 1;
        for (SeriesEvent &e : series.events) {
            bool whole = true;
            for (int k = 0; k < riders && whole; ++k) {
                int place = 0;
                // A place outside 1 .. N + 1 (a hand-edited file) ends the recorded events.
                whole = read_int(s, place) && place >= 1 && place <= riders;
                // The file is 1-based, memory 0-based: for N = 2 the line "3 1 2 " gives positions
                // {2, 0, 1}.
                if (whole) e.positions[k] = place - 1;
            }
            // A partly read event is not counted, and neither is any later one.
            if (!whole) break;
            series.completed++;
        }
        vfs_close(s);
    }
    series_compute_overall(series);
}

bool series_write_standings(const PointsSeries &series) {
    // The whole text is built before the file is opened, so a write failure cannot leave half of
    // it behind.
    std::string text;
    char value[16];
    for (int e = 0; e < series.completed; ++e) {
        for (int k = 0; k <= series.entrant_count; ++k) {
            std::snprintf(value, sizeof value, "%d ", series.events[std::size_t(e)].positions[k] + 1);
            text += value;
        }
        text += "\n";
    }
    Stream *f = vfs_open(series.standings_path.c_str(), "wb");
    if (f && stream_write(f, text.data(), text.size()) != text.size()) {
        // A short write discards the new file instead of closing it, keeping the old one.
        vfs_close_discard(f);
        f = nullptr;
    }
    // Cleared before the outcome is known, so it stays empty on every failure path.
    g.state.standings_saved.clear();
    if (!f || !vfs_close(f)) {
        report_save_failure("the series standings", vfs_write_error());
        return false;
    }
    g.state.standings_saved = vfs_saved_path();
    return true;
}

void series_load_all() {
    // Resetting the state also drops the selection, the markers and the list page.
    g.state = SeriesState{};
    for (const std::string &name : vfs_list()) {
        if (!ends_with(name, ".series")) continue;
        // The list names have no "@"; it is added to open them, as for the standings path.
        Stream *s = vfs_open(("@" + name).c_str(), "rb");
        if (!s) continue;
        PointsSeries series;
        bool ok = series_parse(s, name, series);
        vfs_close(s);
        if (!ok) continue;
        series_read_standings(series);
        g.state.list.push_back(std::move(series));
    }
}

bool series_event_ends_round(const SeriesEvent &event) {
    // The round-ending flag lives in the data itself: any non-zero first overall point.
    return event.overall_points[0] != 0;
}

void series_compute_overall(PointsSeries &series) {
    const int riders = series.entrant_count + 1;
    // Sums of 64 bits: the points of a file may be any int, over any number of events.
    std::vector<long long> sum(std::size_t(riders), 0);
    std::vector<char> placed(static_cast<std::size_t>(riders), 0);
    // Events counted in completed but beyond the event list are skipped.
    for (int i = 0; i < series.completed && i < int(series.events.size()); ++i) {
        SeriesEvent &e = series.events[std::size_t(i)];
        // Each entrant scores the moto points of its 0-based place. For N = 2, positions {1, 0, 2}
        // and points {25, 22, 20}, the sums are {22, 25, 20}, giving overall places {1, 0, 2}.
        for (int k = 0; k < riders; ++k) sum[std::size_t(k)] += e.moto_points[e.positions[k]];
        if (!series_event_ends_round(e)) continue;
        // Place by place the best of those not yet placed: the greater sum, then the
        // better place in this event, then the lower index.
        std::fill(placed.begin(), placed.end(), 0);
        // A selection sort: each pass picks the best unplaced rider, so the cost is riders squared
        // per round end.
        for (int f = 0; f < riders; ++f) {
            int best = -1;
            for (int k = 0; k < riders; ++k) {
                if (placed[std::size_t(k)]) continue;
                if (best < 0) {
                    best = k;
                    continue;
                }
                long long a = sum[std::size_t(k)], b = sum[std::size_t(best)];
                if (a > b || (a == b && e.positions[k] < e.positions[best])) best = k;
            }
            e.overall_positions[best] = f;
            placed[std::size_t(best)] = 1;
        }
        // The next round starts level.
        std::fill(sum.begin(), sum.end(), 0);
    }
}

void series_record_order(PointsSeries &series, int event, const std::vector<SeriesFinisher> &order) {
    if (event < 0 || event >= int(series.events.size())) return;
    SeriesEvent &e = series.events[std::size_t(event)];
    const int n = series.entrant_count;
    // Every place starts at N, so entrants missing from the order (and an unplaced player) all
    // share place N.
    std::fill(e.positions, e.positions + n + 1, n);
    int place = 0;
    char number[16];
    for (const SeriesFinisher &f : order) {
        if (f.player) {
            // An unplaced player takes no place, so the next rider gets it.
            if (f.placed) e.positions[n] = place++;
            continue;
        }
        for (int k = 0; k < n; ++k) {
            // Entrant numbers are formatted as decimal text to compare with the bike's number
            // text; the break keeps a finisher from filling two entrants.
            std::snprintf(number, sizeof number, "%d", series.entrant_numbers[k]);
            if (f.number == number) {
                e.positions[k] = place++;
                break;
            }
        }
    }
    // Set from the event index rather than incremented, so recording event e always leaves e + 1
    // recorded.
    series.completed = event + 1;
    series_compute_overall(series);
}

void series_record_result() {
    SeriesState &st = g.state;
    PointsSeries *series = series_at(st.in_progress);
    int event = st.event_in_progress;
    // Cleared before any check, so every return leaves no event in progress.
    st.in_progress = st.event_in_progress = -1;
    // Reset Points (or any other change of the count) since the event was entered: the
    // run no longer stands for that event.
    if (!series || series->completed != event || event >= int(series->events.size())) return;
    series_record_order(*series, event, session_order());
    series_write_standings(*series);
}

bool series_start_slots(const PointsSeries &series, int slots[kSeriesMaxRiders]) {
    // Slots not filled below stay empty.
    std::fill(slots, slots + kSeriesMaxRiders, int(kSlotEmpty));
    if (series.completed >= int(series.events.size())) return false;
    const int n = series.entrant_count;
    if (series.completed == 0) {
        // The first event uses the file's order: entrant k in slot k, then the player in slot N.
        for (int k = 0; k < n; ++k) slots[k] = kSlotRosterBase + series.entrant_numbers[k];
        slots[n] = kSlotHuman;
        return true;
    }
    const SeriesEvent &previous = series.events[std::size_t(series.completed - 1)];
    // The gate order, then the rows behind the grid for fields beyond its 40 slots.
    auto gate = [n](int j) {
        if (n <= kSmallFieldMax) return kSmallGate[j];
        return j < int(std::size(kWideGate)) ? kWideGate[j] : j;
    };
    int j = 0;
    // Worst place first, entrants in index order before the player at each place. For N = 2 and
    // previous positions {1, 0, 2}: the player goes to slot 6, entrant 0 to slot 8 and entrant 1
    // to slot 10.
    for (int i = n; i >= 0; --i) {
        for (int k = 0; k < n; ++k)
            if (std::min(previous.positions[k], n) == i)
                slots[gate(j++)] = kSlotRosterBase + series.entrant_numbers[k];
        if (std::min(previous.positions[n], n) == i) slots[gate(j++)] = kSlotHuman;
    }
    return true;
}

bool series_start_event(int index) {
    PointsSeries *series = series_at(index);
    if (!series) return false;
    int slots[kSeriesMaxRiders];
    if (!series_start_slots(*series, slots)) return false;
    const SeriesEvent &e = series->events[std::size_t(series->completed)];
    select_track(e.track);
    if (session_hooks().leave_server) session_hooks().leave_server();
    // Negative minutes become 0, and large ones stop at the limit that keeps the step count in an
    // int.
    int minutes = std::clamp(e.minutes, 0, kMaxMinutes);
    const Settings &st = settings();
    // The demo is recorded when the record setting's index is 1.
    return session_start(slots, false, st.record.index == 1, minutes * kStepsPerMinute, e.laps,
                         series->skill);
}

bool series_enter_next_event() {
    SeriesState &st = g.state;
    // False keeps the menu open when nothing is selected or this series' event is already in
    // progress.
    if (st.selected < 0 || st.selected == st.in_progress) return false;
    int selected = st.selected;
    if (series_start_event(selected)) {
        st.in_progress = selected;
        // The event index is the completed count at entry; series_record_result later requires the
        // count to be unchanged.
        st.event_in_progress = st.list[std::size_t(selected)].completed;
    }
    // True even when the start failed, and in that case no markers are set.
    return true;
}

bool series_practice_next_event() {
    // Sets no markers, so series_record_result records nothing for this run.
    if (g.state.selected >= 0) series_start_event(g.state.selected);
    return true;
}

void series_reset_points() {
    // Only the in-memory count changes; the standings file is untouched.
    if (PointsSeries *series = series_at(g.state.selected)) series->completed = 0;
}

void series_choose(int index) {
    if (series_at(index)) g.state.selected = index;
}

int series_list_pages() {
    int n = int(g.state.list.size());
    // Ceiling division with a minimum of one page: 41 series at 20 a page give 3 pages, and none
    // give 1.
    return std::max(1, (n + kSeriesListPageSize - 1) / kSeriesListPageSize);
}

void series_list_page_entries(int page, int &first, int &count) {
    int n = int(g.state.list.size());
    // The page is clamped to the valid range: page 2 of 41 series gives first 40 and count 1; an
    // empty list gives count 0.
    first = std::clamp(page, 0, series_list_pages() - 1) * kSeriesListPageSize;
    count = std::clamp(n - first, 0, kSeriesListPageSize);
}

int series_find(const std::string &name) {
    // Stored names have no "@", so a leading one is stripped before comparing.
    std::string wanted = !name.empty() && name[0] == '@' ? name.substr(1) : name;
    for (std::size_t i = 0; i < g.state.list.size(); ++i)
        if (g.state.list[i].name == wanted) return int(i);
    return -1;
}
