// The log of a block of code, through a private log file.
#pragma once
#include <string>

#include "platform/log.h"
#include "support/tempdir.h"

class LogCapture {
public:
    LogCapture() : env_("ZELK_LOGFILE", dir_.file("log.txt").c_str()) { log_reset_for_tests(); }
    ~LogCapture() { log_reset_for_tests(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    // Everything logged since the capture began (closes the file; logging goes on).
    std::string text() {
        log_reset_for_tests();
        return dir_.read("log.txt");
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};
