// The render set-up as a run of the program shows it in its log: the driver's
// capabilities, the shader programs and the derived settings, on the driver as it is and
// on one without framebuffer objects and fragment shaders.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs the program offscreen for a few simulated seconds; returns its log.
std::string offscreen_log(const std::string &environment, int &rc) {
    char tmpl[] = "/tmp/vqrenderXXXXXX";
    std::string home = mkdtemp(tmpl);
    std::string cmd = "env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS " + environment +
                      " XDG_DATA_HOME='" + home + "' '" + exe_folder() +
                      "vantorq' --offscreen --max-seconds 2 >/dev/null 2>'" + home + "/err'";
    int status = std::system(cmd.c_str());
    rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string log = slurp(home + "/Vantorq/lastlog.txt");
    (void)std::system(("rm -rf '" + home + "'").c_str());
    return log;
}

TEST(RenderStartup, OffscreenRunLogsCapabilitiesProgramsAndSettings) {
    struct Case {
        const char *what;
        std::string environment;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the driver as it is",
         "",
         {"texture units\n", "GL_VERSION: ", "Shader programs linked: lit, env,",
          "Render settings: 640x480, shader programs on, terrain Software, framebuffer "
          "objects on",
          "Render settings: model texture reduction 1"}},
        {"no framebuffer objects, no fragment shaders",
         "MESA_EXTENSION_OVERRIDE='-GL_EXT_framebuffer_object -GL_ARB_fragment_shader'",
         {"GL_VERSION: ",
          "shader programs off (no GL_ARB_fragment_shader: fixed-function paths), terrain "
          "Software, framebuffer objects off"}},
    };
    for (const Case &c : cases) {
        int rc = -1;
        std::string log = offscreen_log(c.environment, rc);
        EXPECT_EQ(rc, 0) << c.what;
        for (const std::string &line : c.expected)
            EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << "\n" << log;
    }
}

} // namespace
