// The results table after a race and the running-order strip over the trackside cameras,
// both in text spaces of their own over the window.
#pragma once

// Results table columns, in text units from the table's left edge (header centred in
// each range); the rider's name follows the columns.
constexpr double kResultsPos = 0, kResultsNo = 4, kResultsLap = 8, kResultsGap = 12.5,
                 kResultsBest = 23, kResultsBLap = 33, kResultsName = 38, kResultsEnd = 50;
// The strip: boxes this wide, scrolling by this many units a second when they do not fit.
constexpr double kStripBox = 21.5;
constexpr double kStripSpeed = 3.0;
constexpr double kStripLines = 40; // the strip's text space
constexpr double kStripLapBox = 6.5;

// The results table once the standings are final, the viewed rider's row on a band, on
// an opaque panel. The drawn table is kept as a picture and shown again while the table
// and the window stay the same.
void results_draw(int viewed);
// Forgets the kept picture (before the context closes).
void results_picture_release();
// Where results_draw put row `row` (0 = first) in its space: the bottom and top of the
// band, and the table's left and right edges, as fractions of the window (0..1, y up).
bool results_row_box(int row, double &x0, double &y0, double &x1, double &y1);

// The running order along the top of a trackside camera's view; seconds scroll it.
void running_order_draw(double seconds);
