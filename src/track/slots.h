// The rider slots: 160 of them, numbered 0 .. 159. A slot is also a start position (slot m
// lines up at start position m mod the track's count), so the track's timing file holds
// fewer start positions than this.
#pragma once

constexpr int kSlotCount = 160;
