// The points-series standings table: rounds, their cells, the totals and the order of
// the rows, in blocks of at most 8 rounds, as the standings page draws them and the
// headless series run prints them.
#pragma once
#include <string>
#include <vector>

#include "race/series.h"

constexpr int kSeriesBlockRounds = 8;

// A round: the events first .. last (last ends it).
struct SeriesRound {
    int first = 0, last = 0;
};
// Every round of the series in event order (events after the last round end belong to
// none).
std::vector<SeriesRound> series_rounds(const PointsSeries &series);

// The cell of entrant k (N = the player) for a round, with P its championship points, O
// its overall place and p1 .. p3 its moto places (all 1-based): "P (O)" for rounds of 1
// or of 4 and more events, "P (p1-p2)" / "P (p1-p2-p3)" for 2 and 3, "- (p1-)" for a
// 2-event round with only the first recorded, "-" otherwise.
std::string series_round_cell(const PointsSeries &series, const SeriesRound &round, int k);
// Championship points of entrant k in a recorded round (0 while it is not recorded).
long long series_round_points(const PointsSeries &series, const SeriesRound &round, int k);

struct SeriesTableRow {
    int entrant = 0; // 0 .. N - 1, N for the player
    long long total = 0; // points of the recorded rounds up to the block's last round
    std::vector<std::string> cells; // one per round of the block
};
struct SeriesTableBlock {
    int first_round = 0;                // 0-based index of the block's first round
    std::vector<std::string> heads;     // "Rd %d" per round, numbered from 1
    std::vector<SeriesTableRow> rows;   // one per entrant and the player, best first
};
// The table: one block per 8 rounds (one block without round columns when the series
// has no rounds). Rows by total, then by the better overall place in the latest recorded
// round up to the block's end, then by entrant index.
std::vector<SeriesTableBlock> series_table(const PointsSeries &series);

// The standings page's headline: "Next Event: <title>", or "<series title> Final
// Standings" once every event is recorded (each title cut to 900 characters).
std::string series_headline(const PointsSeries &series);
// The table as text: the headline, then per block the column heads and one line per
// row with the entrant number (the player's as player_number, marked "*").
std::string series_standings_text(const PointsSeries &series, const std::string &player_number);
