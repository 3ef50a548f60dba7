// Recording the mixed sound to a file ("--record-audio"): every simulation step's mix,
// unsigned 8-bit stereo at 88320 Hz (690 frames a step), as raw bytes without a header,
// or as a WAV file when the name ends in ".wav". The file is a safe save: it replaces an
// old file of the same name only when it was completely written.
#pragma once
#include "sim/step_rate.h"

#include <cstdint>

constexpr int kRecordRate = 88320;
constexpr int kRecordFramesPerStep = kRecordRate / kStepsPerSecond; // 690

// Creates the file (virtual name, mode "wb") and opens the recording driver. False,
// with a message, when either fails (nothing is left open then).
bool audio_recording_start(const char *name);
// Mixes one step and appends it. A failed write shows a message and stops the recording
// (the partial file is dropped); the driver stays open.
void audio_recording_step();
// Completes the WAV header and closes the file. Does nothing when no file is open.
void audio_recording_finish();
bool audio_recording_active();
// Bytes of sound written so far (without the header).
std::int64_t audio_recording_bytes();
