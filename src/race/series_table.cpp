/*
 * Builds the points-series standings from the recorded events. series_rounds groups events into
 * rounds. The per-round points and cells read the last event of each recorded round, and
 * series_table lays them out in blocks of rounds with sorted rows. series_headline and
 * series_standings_text turn the table into a heading and a fixed-width text listing. A round
 * counts as recorded once series.completed has passed its last event.
 */
#include "race/series_table.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTitleShown = 900; // characters of a title in the headline

// Fills a 96-byte buffer, so text past 95 characters is cut; callers pass their first value as
// long long to match the %lld each format begins with.
std::string format(const char *fmt, long long a, int b = 0, int c = 0, int d = 0) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// The better (smaller) overall place of entrant k in the latest recorded round among
// rounds[0 .. end), or the worst possible place when none is recorded.
int latest_overall(const PointsSeries &series, const std::vector<SeriesRound> &rounds, int end,
                   int k) {
    // Scans backward so the first recorded round found is the latest; with end 0 the loop is
    // skipped and the worst place is returned.
    for (int r = end - 1; r >= 0; --r) {
        const SeriesRound &round = rounds[std::size_t(r)];
        if (series.completed > round.last)
            return series.events[std::size_t(round.last)].overall_positions[k];
    }
    return kSeriesMaxRiders;
}

} // namespace

std::vector<SeriesRound> series_rounds(const PointsSeries &series) {
    std::vector<SeriesRound> out;
    int first = 0;
    for (int e = 0; e < int(series.events.size()); ++e) {
        // Each closing event ends the span begun after the previous one: closers at events 1 and 4
        // give rounds {0,1} and {2,4}, and an unclosed event 5 joins none.
        if (!series_event_ends_round(series.events[std::size_t(e)])) continue;
        out.push_back(SeriesRound{first, e});
        first = e + 1;
    }
    return out;
}

long long series_round_points(const PointsSeries &series, const SeriesRound &round, int k) {
    // completed counts recorded events, so a round is recorded only when completed exceeds its
    // last index.
    if (series.completed <= round.last) return 0;
    const SeriesEvent &e = series.events[std::size_t(round.last)];
    // Points come from the round's last event, indexed by the 0-based overall place stored there.
    return e.overall_points[e.overall_positions[k]];
}

std::string series_round_cell(const PointsSeries &series, const SeriesRound &round, int k) {
    const int count = round.last - round.first + 1;
    // Moto places are stored 0-based and shown 1-based.
    auto place = [&](int i) { return series.events[std::size_t(round.first + i)].positions[k] + 1; };
    if (series.completed > round.last) {
        long long points = series_round_points(series, round, k);
        if (count == 2) return format("%lld (%d-%d)", points, place(0), place(1));
        if (count == 3) return format("%lld (%d-%d-%d)", points, place(0), place(1), place(2));
        int overall = series.events[std::size_t(round.last)].overall_positions[k] + 1;
        return format("%lld (%d)", points, overall);
    }
    // For a round of events 3..4 with completed 4, only the first moto is recorded, so its place
    // shows without points.
    if (count == 2 && series.completed > round.first) return format("- (%lld-)", place(0));
    return "-";
}

std::vector<SeriesTableBlock> series_table(const PointsSeries &series) {
    const std::vector<SeriesRound> rounds = series_rounds(series);
    // Index entrant_count is the player, so there is one row more than entrants.
    const int riders = series.entrant_count + 1;
    std::vector<SeriesTableBlock> blocks;
    int first = 0;
    // A do-while loop, so a series with no rounds still yields one block with no round columns.
    do {
        SeriesTableBlock block;
        block.first_round = first;
        // With 10 rounds, blocks cover rounds 0..7 and 8..9.
        int end = std::min(int(rounds.size()), first + kSeriesBlockRounds);
        for (int r = first; r < end; ++r) block.heads.push_back(format("Rd %lld", r + 1));
        for (int k = 0; k < riders; ++k) {
            SeriesTableRow row;
            row.entrant = k;
            // The total sums every round from 0, not just the block's, so a later block shows the
            // running total up to its last round.
            for (int r = 0; r < end; ++r) row.total += series_round_points(series, rounds[std::size_t(r)], k);
            for (int r = first; r < end; ++r)
                row.cells.push_back(series_round_cell(series, rounds[std::size_t(r)], k));
            block.rows.push_back(std::move(row));
        }
        std::vector<int> latest(static_cast<std::size_t>(riders), 0);
        for (int k = 0; k < riders; ++k) latest[std::size_t(k)] = latest_overall(series, rounds, end, k);
        // Rows are pushed in entrant order, so the stable sort leaves full ties in entrant index
        // order.
        std::stable_sort(block.rows.begin(), block.rows.end(),
                         [&](const SeriesTableRow &a, const SeriesTableRow &b) {
                             if (a.total != b.total) return a.total > b.total;
                             // A smaller overall place ranks higher; a rider with no recorded
                             // round gets kSeriesMaxRiders and falls behind.
                             return latest[std::size_t(a.entrant)] < latest[std::size_t(b.entrant)];
                         });
        blocks.push_back(std::move(block));
        first = end;
    } while (first < int(rounds.size()));
    return blocks;
}

std::string series_headline(const PointsSeries &series) {
    // Once completed reaches the event count there is no next event, so the series title is shown
    // instead.
    if (series.completed >= int(series.events.size()))
        return series.title.substr(0, kTitleShown) + " Final Standings";
    return "Next Event: " + series.events[std::size_t(series.completed)].title.substr(0, kTitleShown);
}

std::string series_standings_text(const PointsSeries &series, const std::string &player_number) {
    std::string out = series.title + "\n" + series_headline(series) + "\n";
    char text[64];
    // Cells are padded to a column's width; a line keeps no trailing blanks.
    auto end_line = [&out]() {
        // Trims the padding of the line's last cell before the newline.
        out.erase(out.find_last_not_of(' ') + 1);
        out += "\n";
    };
    auto add_cells = [&](const std::vector<std::string> &cells) {
        for (const std::string &cell : cells) {
            // Each cell is padded to 13 characters after two spaces; the 64-byte buffer cuts
            // longer cells.
            std::snprintf(text, sizeof text, "  %-13s", cell.c_str());
            out += text;
        }
        end_line();
    };
    for (const SeriesTableBlock &block : series_table(series)) {
        std::snprintf(text, sizeof text, "\n%5s  %5s", "No.", "Total");
        out += text;
        add_cells(block.heads);
        for (const SeriesTableRow &row : block.rows) {
            bool player = row.entrant == series.entrant_count;
            std::string number =
                player ? player_number : std::to_string(series.entrant_numbers[row.entrant]);
            // The player's row shows player_number after a "*"; %4.4s keeps at most four
            // characters of any number.
            std::snprintf(text, sizeof text, "%s%4.4s  %5lld", player ? "*" : " ", number.c_str(),
                          row.total);
            out += text;
            add_cells(row.cells);
        }
    }
    out += "(* your rider)\n";
    return out;
}
