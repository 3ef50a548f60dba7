#include "series.h"

#include <string>

namespace {

// Points for places 1 .. 20 of a race (the rest score nothing): a moto's points, and a
// round's championship points by its overall place.
constexpr int kRacePoints[] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11,
                               10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
// A club's shorter table, places 1 .. 10.
constexpr int kClubPoints[] = {20, 17, 15, 13, 11, 10, 9, 8, 7, 6};
constexpr int kTablePlaces = 40; // places each table of the file gives

template <std::size_t N> std::string table(const int (&points)[N]) {
    std::string out;
    for (int p = 0; p < kTablePlaces; ++p) {
        if (p > 0) out += p % 20 == 0 ? "\n" : " ";
        out += std::to_string(p < int(N) ? points[p] : 0);
    }
    return out + "\n";
}

std::string no_points() {
    static const int kNone[] = {0};
    return table(kNone);
}

struct Venue {
    const char *dir, *name;
};
constexpr Venue kRabbitHill = {"rabbithill", "Rabbit Hill"};
constexpr Venue kDuneside = {"duneside", "Duneside Sands"};

std::string quoted(const std::string &text) {
    return "\"" + text + "\"";
}

std::string header(const char *title, const char *skill, const std::vector<int> &entrants,
                   std::size_t events) {
    std::string out = quoted(title) + "\n" + std::to_string(entrants.size()) + " " + skill + "\n";
    for (std::size_t k = 0; k < entrants.size(); ++k)
        out += std::to_string(entrants[k]) + (k + 1 == entrants.size() ? "\n" : " ");
    return out + std::to_string(events) + "\n";
}

std::string event(const std::string &title, const Venue &venue, int minutes, int laps,
                  const std::string &moto, const std::string &overall) {
    return "\n" + quoted(title) + " " + venue.dir + " " + std::to_string(minutes) + " " +
           std::to_string(laps) + "\n" + moto + overall;
}

// Six single-moto rounds of two laps, alternating the tracks; the 125s of the roster.
std::string club_series() {
    const Venue venues[] = {kRabbitHill, kDuneside, kRabbitHill, kDuneside, kRabbitHill, kDuneside};
    std::string out = header("Sunday Club Series", "Novice", {21, 26, 30, 33, 37, 24, 28}, 6);
    for (int r = 0; r < 6; ++r)
        out += event("Round " + std::to_string(r + 1) + " - " + venues[r].name, venues[r], 0, 2,
                     table(kClubPoints), table(kClubPoints));
    return out;
}

// Four rounds of two motos of 10 minutes + 2 laps, two on each track; the 250s.
std::string championship_series() {
    const Venue venues[] = {kRabbitHill, kDuneside, kRabbitHill, kDuneside};
    const std::vector<int> entrants = {40, 45, 50, 54, 59, 60, 65, 70, 75, 79,
                                       80, 83, 85, 88, 90, 92, 95, 97, 62, 67};
    std::string out = header("Expert Championship", "Expert", entrants, 8);
    for (int r = 0; r < 4; ++r) {
        std::string round = "Round " + std::to_string(r + 1) + " - " + venues[r].name;
        out += event(round + ", Moto 1", venues[r], 10, 2, table(kRacePoints), no_points());
        out += event(round + ", Moto 2", venues[r], 10, 2, table(kRacePoints), table(kRacePoints));
    }
    return out;
}

} // namespace

std::vector<GeneratedFile> series_files() {
    return {{"championship.series", championship_series()}, {"club.series", club_series()}};
}
