// Process signals: SIGINT and SIGTERM ask the program to end through its normal
// shutdown (the configuration is written); a second one ends it at once. SIGPIPE is
// ignored, so a write to a closed pipe fails (EPIPE) instead of killing the process.
#pragma once

void signals_install();
// Whether SIGINT or SIGTERM arrived since the install.
bool signal_stop_requested();
