/*
 * Installs a stop handler for SIGINT and SIGTERM that only sets a sig_atomic_t flag, which the
 * main loop polls through signal_stop_requested.
 */
#include "platform/signals.h"

#include <csignal>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_stop(int sig) {
    if (g_stop) {
        // Asked twice: the user means it, whatever the program is stuck in.
        static const char text[] = "vantorq: stopped\n";
        // write is used instead of stdio because only async-signal-safe calls may run in a
        // handler.
        ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
        (void)ignored;
        // 128 plus the signal number is the shell's status for a signal death, for example 130 for
        // SIGINT.
        _exit(128 + sig);
    }
    g_stop = 1;
}

} // namespace

void signals_install() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
}

bool signal_stop_requested() {
    return g_stop != 0;
}
