/*
 * Keeps the one scenery of the loaded track in a global and fills it from text files (lighting,
 * trackside cameras, billboards, statues and flaggers), each read whole by read_text and scanned
 * with stream_scan. Objects take their height from the terrain when they are added, and flaggers
 * and cameras read the gate count, so they belong after the terrain and gates are loaded.
 * scenery_mark_fixed separates what the track brought from later additions, which the save
 * functions write back. Statues keep a base rotation that statue_turn turns about, and the contact
 * functions pass statue shapes to collision and stamp touches with the session clock.
 */
#include "race/scenery.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "race/session.h"
#include "sim/bike.h"
#include "sim/contact.h"
#include "sim/shapes.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// lighting_finish holds the near plane to 1/1024 .. 0.875 and the far plane to at most 2^20 units.
constexpr float kMinNearPlane = 1.0f / 1024;
constexpr float kMaxNearPlane = 7.0f / 8;
constexpr float kMaxFarPlane = 1048576;
// The far plane stays at least this far beyond the near one, so that no projection or
// depth conversion divides by zero.
constexpr float kMinDepthRange = 1;
constexpr float kUprightFrom = 3.25f;     // angle parameters from here face the camera
constexpr double kTwoPi = 6.283185307179586;
// 16 << 20 is 16,777,216 bytes.
constexpr std::size_t kMaxSceneryFile = 16 << 20; // larger files are not scenery
// Width of every %1023s scan; the name buffers hold one more character for the terminator.
constexpr int kMaxName = 1023;

Scenery g_scenery;

// The whole file, or false when it does not open or is implausibly large.
bool read_text(const char *path, std::string &out) {
    // Cleared first, so a file that does not open leaves out empty, which cameras_load still
    // parses.
    out.clear();
    Stream *s = vfs_open(path, "rb");
    if (!s) return false;
    char buffer[4096];
    std::size_t got;
    while ((got = stream_read(s, buffer, sizeof buffer)) > 0) {
        out.append(buffer, got);
        // Checked after each 4096-byte chunk, so a file of exactly 16 MiB is read, and anything
        // longer is dropped whole with a message.
        if (out.size() > kMaxSceneryFile) {
            vfs_close(s);
            show_messagef("'%.900s' is too large; it is ignored", path);
            out.clear();
            return false;
        }
    }
    vfs_close(s);
    return true;
}

// A memory stream over text, freed when the reader goes.
struct TextReader {
    Stream *s;
    explicit TextReader(const std::string &text)
        : s(stream_open_memory(text.data(), text.size(), false)) {}
    ~TextReader() { stream_free(s); }
    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;
};

// Splits on newline and drops one trailing carriage return per line, so CRLF files read the same.
// A final newline makes no empty last line, but inner blank lines stay: "a" CR LF, LF, "b" LF
// gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool finite3(const float *v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

double ground_height(double x, double z) {
    // Without a loaded terrain (side 0), or for a non-finite coordinate, the ground counts as
    // height 0, so an object then sits at its offset.
    if (terrain().side == 0 || !std::isfinite(x) || !std::isfinite(z)) return 0;
    return terrain_height(x, z);
}

// "null" (and nothing) stand for no name.
std::string name_or_none(const char *name) {
    if (!name || !*name || std::strcmp(name, "null") == 0) return std::string();
    return name;
}

// ---- Lighting ----

// Scans fmt over the arguments; true when count values were read.
template <typename... T> bool scan_args(const std::string &args, int count, const char *fmt,
                                        T *...out) {
    // Each call scans a fresh memory stream over args; a stream that cannot be opened counts as a
    // failed scan.
    TextReader r(args);
    return r.s && stream_scan(r.s, fmt, out...) == count;
}

void lighting_finish(TrackLighting &l) {
    // The sun direction is normalised: (0, 2, 0) becomes (0, 1, 0). A length at or under 1e-6, or
    // a non-finite one, gives the unit vector with three equal components.
    float len = std::sqrt(l.sun_vector[0] * l.sun_vector[0] + l.sun_vector[1] * l.sun_vector[1] +
                          l.sun_vector[2] * l.sun_vector[2]);
    if (std::isfinite(len) && len > 1e-6f) {
        for (float &c : l.sun_vector) c /= len;
    } else {
        // A zero or broken sun direction keeps the default.
        for (float &c : l.sun_vector) c = 0.57735027f;
    }
    if (!std::isfinite(l.near_plane)) l.near_plane = 0.25f;
    if (!std::isfinite(l.far_plane)) l.far_plane = 5000;
    // The far clamp uses the already clamped near plane: near 0.5 with far 0.8 gives far 1.5,
    // keeping kMinDepthRange, and near 2 becomes 0.875.
    l.near_plane = std::clamp(l.near_plane, kMinNearPlane, kMaxNearPlane);
    l.far_plane = std::clamp(l.far_plane, l.near_plane + kMinDepthRange, kMaxFarPlane);
    // The negated comparison also catches NaN and isfinite removes infinity; both fall back to no
    // fog.
    if (!(l.fog_density >= 0) || !std::isfinite(l.fog_density)) l.fog_density = 0;
}

// ---- Statues ----

void set_identity(double *m) {
    static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(kIdentity, kIdentity + 9, m);
}

// Rotation by yaw about the vertical (a bike at yaw 0 faces -z), as a row-major matrix.
void yaw_matrix(double yaw, double *m) {
    double c = std::cos(yaw), s = std::sin(yaw);
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::copy(r, r + 9, m);
}

// A yaw whose up axis is the ground normal at (x, z), from the height differences one
// unit away in x and z.
void yaw_on_ground(double yaw, double x, double z, double *m) {
    // Central differences over two units: a slope rising 1 per unit in x gives hx = 2, and so up
    // (-1, 1, 0) before normalising, the normal of that slope.
    double hx = ground_height(x + 1, z) - ground_height(x - 1, z);
    double hz = ground_height(x, z + 1) - ground_height(x, z - 1);
    double up[3] = {-hx / 2, 1, -hz / 2};
    double n = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    for (double &c : up) c /= n;
    // Forward (-z turned by yaw), made perpendicular to up; right = up x back.
    double fwd[3] = {-std::sin(yaw), 0, -std::cos(yaw)};
    double d = fwd[0] * up[0] + fwd[1] * up[1] + fwd[2] * up[2];
    for (int k = 0; k < 3; ++k) fwd[k] -= d * up[k];
    double fn = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    // When forward cannot be made unit (the negated test also catches a NaN height), the flat yaw
    // is used instead.
    if (!(fn > 1e-9)) {
        yaw_matrix(yaw, m);
        return;
    }
    for (double &c : fwd) c /= fn;
    double back[3] = {-fwd[0], -fwd[1], -fwd[2]};
    // right = up x back makes right, up and back a right-handed frame.
    double right[3] = {up[1] * back[2] - up[2] * back[1], up[2] * back[0] - up[0] * back[2],
                       up[0] * back[1] - up[1] * back[0]};
    // Columns: the object's x (right), y (up) and z (back) axes in world coordinates.
    for (int r = 0; r < 3; ++r) {
        m[r * 3 + 0] = right[r];
        m[r * 3 + 1] = up[r];
        m[r * 3 + 2] = back[r];
    }
}

} // namespace

const Scenery &scenery() {
    return g_scenery;
}
Scenery &scenery_edit() {
    return g_scenery;
}

void scenery_clear() {
    g_scenery = Scenery{};
}

void scenery_mark_fixed() {
    // Objects from index fixed_* onwards are the ones billboards_save and statues_save write.
    g_scenery.fixed_billboards = int(g_scenery.billboards.size());
    g_scenery.fixed_statues = int(g_scenery.statues.size());
}

void lighting_parse(const char *path, const std::string &text) {
    TrackLighting &l = g_scenery.lighting;
    std::vector<FlareElement> pending;
    // Each non-blank line is a key word followed by arguments; args keeps its leading blank, which
    // the leading space in the scan formats skips.
    for (const std::string &line : split_lines(text)) {
        std::size_t k = line.find_first_not_of(" \t");
        if (k == std::string::npos) continue;
        std::size_t e = line.find_first_of(" \t", k);
        std::string key = line.substr(k, e == std::string::npos ? std::string::npos : e - k);
        std::string args = e == std::string::npos ? std::string() : line.substr(e);
        float v[4];
        char name[kMaxName + 1];
        static const char *const kSky[kSkyFaces] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
        const char *const *sky = std::find_if(std::begin(kSky), std::end(kSky),
                                              [&](const char *s) { return key == s; });
        if (key == "sun_vector" || key == "sun_color" || key == "ambient" ||
            key == "global_ambient") {
            float *target = key == "sun_vector"  ? l.sun_vector
                            : key == "sun_color" ? l.sun_color
                            : key == "ambient"   ? l.ambient
                                                 : l.global_ambient;
            if (scan_args(args, 3, " [ %f %f %f ] ", &v[0], &v[1], &v[2]) && finite3(v))
                std::copy(v, v + 3, target);
        } else if (sky != std::end(kSky)) {
            if (scan_args(args, 1, " %1023s", name)) l.sky[sky - kSky] = name;
        } else if (key == "sky_env") {
            if (scan_args(args, 1, " %1023s", name)) l.sky_env = name;
        } else if (key == "flare_element") {
            FlareElement fe;
            // flare_element lines collect in pending, at most kMaxFlareElements of them, until the
            // next flare_point or flare_vector takes them; any further elements are ignored.
            if (pending.size() < std::size_t(kMaxFlareElements) &&
                scan_args(args, 7, " [ %f %f ] [ %f %f %f ] %f %1023s", &fe.perpendicular,
                          &fe.axial, &fe.color[0], &fe.color[1], &fe.color[2], &fe.size, name)) {
                fe.texture = name;
                pending.push_back(fe);
            }
        } else if (key == "flare_point" || key == "flare_vector") {
            FlareSource fs;
            if (scan_args(args, 3, " [ %f %f %f ] ", &fs.position[0], &fs.position[1],
                          &fs.position[2]) &&
                finite3(fs.position)) {
                fs.at_infinity = key == "flare_vector";
                fs.elements = std::move(pending);
                l.flares.push_back(std::move(fs));
            }
            // Cleared even when the point fails to parse, so its elements are lost rather than
            // passed on to the next source; elements after the last source are never used.
            pending.clear();
        } else if (key == "fog") {
            if (scan_args(args, 4, " [ %f %f %f ] %f ", &v[0], &v[1], &v[2], &v[3])) {
                std::copy(v, v + 3, l.fog_color);
                l.fog_density = v[3];
            }
        } else if (key == "dynamic_lighting") {
            int on = 0;
            // Any positive integer turns it on and zero or less turns it off; an unreadable value
            // leaves it as it was.
            if (scan_args(args, 1, "%d", &on)) l.dynamic_lighting = on > 0;
        } else if (key == "near_plane" || key == "far_plane") {
            if (scan_args(args, 1, "%f", &v[0]))
                (key == "near_plane" ? l.near_plane : l.far_plane) = v[0];
        } else {
            log_printf("Error reading lighting: Unknown identifier '%.950s'\n", key.c_str());
            show_messagef("Error reading %.200s: unknown identifier '%.80s'", path, key.c_str());
            // An unknown key stops the parse: later lines are ignored, but the values read so far
            // stay and lighting_finish still runs.
            break;
        }
    }
    lighting_finish(l);
}

void lighting_load(const char *path) {
    // Defaults come first, so a missing file starts from them; lighting_finish runs only when the
    // file was read.
    g_scenery.lighting = TrackLighting{};
    std::string text;
    if (read_text(path, text)) lighting_parse(path, text);
}

void cameras_parse(const std::string &text) {
    Scenery &sc = g_scenery;
    sc.cameras.clear();
    const int gate_count = int(gates().checkpoints.size());
    sc.gate_camera.assign(std::size_t(gate_count), -1);
    // fov and autofovsize apply only to the next addcamera; each camera resets them to 90 and 0.
    float fov = 90, auto_fov = 0;
    for (const std::string &line : split_lines(text)) {
        TextReader r(line);
        if (!r.s) continue;
        float v[3];
        char word[16] = "";
        if (stream_scan(r.s, " %15s", word) != 1) continue;
        if (std::strcmp(word, "fov") == 0) {
            if (stream_scan(r.s, "%f", &v[0]) == 1 && std::isfinite(v[0])) fov = std::fabs(v[0]);
        } else if (std::strcmp(word, "autofovsize") == 0) {
            if (stream_scan(r.s, "%f", &v[0]) == 1 && std::isfinite(v[0]))
                auto_fov = std::fabs(v[0]);
        } else if (std::strcmp(word, "gate") == 0) {
            int gate;
            // A gate line binds its gates to the camera that the next addcamera creates, the
            // current count. Reading stops at the first non-number or value outside 0..255, and
            // gates at or beyond the checkpoint count are ignored. Example: "gate 2 5" then
            // "addcamera 10 3 20" gives gates 2 and 5 camera 0, at height ground(10, 20) + 3.
            while (stream_scan(r.s, "%d", &gate) == 1 && gate >= 0 && gate <= 255)
                if (gate < gate_count) sc.gate_camera[std::size_t(gate)] = int(sc.cameras.size());
        } else if (std::strcmp(word, "addcamera") == 0) {
            if (stream_scan(r.s, "%f %f %f", &v[0], &v[1], &v[2]) != 3 || !finite3(v)) continue;
            TracksideCamera c;
            c.x = v[0];
            c.y = float(ground_height(v[0], v[2]) + v[1]);
            c.z = v[2];
            c.fov = fov;
            c.auto_fov_size = auto_fov;
            sc.cameras.push_back(c);
            fov = 90;
            auto_fov = 0;
        }
    }
    // Gates named after the last camera point at no camera.
    for (int &c : sc.gate_camera)
        if (c >= int(sc.cameras.size())) c = -1;
    if (process_flags().debug_level >= 1) log_printf("%d cameras found\n", int(sc.cameras.size()));
}

void cameras_load(const char *path) {
    std::string text;
    // Parsed even when the file is missing, so the cameras are cleared and every gate points at
    // none.
    read_text(path, text);
    cameras_parse(text);
}

int billboard_add(float x, float offset, float z, float height, float aspect,
                  const char *texture) {
    Billboard b;
    b.x = x;
    b.z = z;
    b.offset = offset;
    // The height is fixed when the billboard is added: the ground plus the offset at that moment.
    b.y = float(ground_height(x, z) + offset);
    b.height = height;
    b.aspect = aspect;
    std::string name = texture ? texture : "";
    // "#rrggbb#name": a tinted billboard.
    if (name.size() >= 8 && name[0] == '#' && name[7] == '#' &&
        std::all_of(name.begin() + 1, name.begin() + 7,
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        // Example: "#ff8000#sign" gives color 255, 128, 0 and texture sign, while "#ff8000#" alone
        // leaves an empty texture. Without the prefix the color keeps its default.
        for (int k = 0; k < 3; ++k)
            b.color[k] = (unsigned char)std::strtol(name.substr(1 + 2 * k, 2).c_str(), nullptr, 16);
        name = name.substr(8);
    }
    b.texture = name;
    g_scenery.billboards.push_back(std::move(b));
    return int(g_scenery.billboards.size()) - 1;
}

void billboards_parse(const std::string &text) {
    TextReader r(text);
    if (!r.s) return;
    float v[5];
    char name[kMaxName + 1];
    // Records are "[ x offset z ] height aspect texture". The first record that does not scan
    // fully ends the file silently, and records holding a non-finite number are skipped.
    while (stream_scan(r.s, "[ %f %f %f ] %f %f %1023s ", &v[0], &v[1], &v[2], &v[3], &v[4],
                       name) == 6) {
        if (!finite3(v) || !std::isfinite(v[3]) || !std::isfinite(v[4])) continue;
        billboard_add(v[0], v[1], v[2], v[3], v[4], name);
    }
}

void billboards_load(const char *path) {
    std::string text;
    if (read_text(path, text)) billboards_parse(text);
}

int statue_add(float x, float offset, float z, float angle, const char *model,
               const char *texture, const char *shape) {
    Statue s;
    s.x = x;
    s.z = z;
    s.offset = offset;
    // The raw angle is kept for saving; the rotation below uses it with NaN or infinity turned
    // into 0.
    s.angle = angle;
    s.y = float(ground_height(x, z) + offset);
    s.model = name_or_none(model);
    s.texture = name_or_none(texture);
    s.shape_name = name_or_none(shape);
    if (!std::isfinite(angle)) angle = 0;
    // At or above 3.25 the statue faces the camera, with an identity base and face_camera_distance
    // 2^angle, the exponent capped at 64 (angle 5 gives 32). Above -2pi it is turned by yaw and
    // tilted to the ground; at or below -2pi it stays upright.
    if (angle >= kUprightFrom) {
        set_identity(s.base);
        s.face_camera_distance = float(std::pow(2.0, std::min(angle, 64.0f)));
    } else if (angle > -kTwoPi) {
        yaw_on_ground(angle, x, z, s.base);
    } else {
        yaw_matrix(angle, s.base);
    }
    std::copy(s.base, s.base + 9, s.rotation);
    if (!s.shape_name.empty()) {
        s.shape = shape_load(s.shape_name.c_str());
        // A missing shape only warns: the statue is kept without a shape, and
        // scenery_solid_statues leaves it out.
        if (!s.shape) log_printf("Warning: missing shape file %.900s\n", s.shape_name.c_str());
    }
    g_scenery.statues.push_back(std::move(s));
    return int(g_scenery.statues.size()) - 1;
}

bool statues_parse(const std::string &text, std::string *error) {
    // A cut file's last record would stand with whatever its cut fields became.
    if (int line = text_cut_line(text)) {
        if (error) *error = "line " + std::to_string(line) + ": the file ends in the middle of a record";
        return false;
    }
    TextReader r(text);
    if (!r.s) return true;
    float v[4];
    char model[kMaxName + 1], texture[kMaxName + 1], shape[kMaxName + 1];
    std::int64_t at = stream_tell(r.s);
    while (stream_scan(r.s, " [ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3],
                       model, texture, shape) == 7) {
        // at marks the end of the last good record, after the trailing blanks the format consumes,
        // so it is where the next record starts. A failed scan may have moved the stream, so
        // errors are reported at at.
        at = stream_tell(r.s);
        // A record with a non-finite position is consumed and skipped, not treated as an error.
        if (!finite3(v)) continue;
        statue_add(v[0], v[1], v[2], v[3], model, texture, shape);
    }
    // Anything left that is not a statue is damage, not a file that says less.
    while (stream_peek(r.s) >= 0 && std::isspace(stream_peek(r.s))) stream_getc(r.s);
    if (stream_peek(r.s) < 0) return true;
    if (error) *error = "line " + std::to_string(text_line_at(text, std::size_t(at))) + ": not a statue";
    return false;
}

bool statues_load(const char *path, std::string *error) {
    std::string text;
    // A file that cannot be read is not damage: the track loads without these statues.
    if (!read_text(path, text)) return true;
    std::string why;
    if (statues_parse(text, &why)) return true;
    if (error) *error = std::string(path + (path[0] == '@')) + " " + why;
    return false;
}

void flaggers_parse(const std::string &text) {
    Scenery &sc = g_scenery;
    TextReader r(text);
    if (!r.s) return;
    float a[3], b[3], h, aspect, period;
    char name[kMaxName + 1];
    // Layout: the start flagger (two points, height, aspect, period, billboard texture, then its
    // textures), the lap flagger (point, height, aspect, texture, textures), then any number of
    // corner flaggers. A failed scan ends the parse and keeps what was complete.
    if (stream_scan(r.s, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &a[0], &a[1], &a[2], &b[0],
                    &b[1], &b[2], &h, &aspect, &period) != 9 ||
        !finite3(a) || !finite3(b))
        return;
    if (stream_scan(r.s, " %1023s", name) != 1) return;
    StartFlagger &sf = sc.start_flagger;
    for (std::string &t : sf.textures) {
        char tn[kMaxName + 1];
        if (stream_scan(r.s, " %1023s", tn) != 1) return;
        t = tn;
    }
    std::copy(a, a + 3, sf.a);
    std::copy(b, b + 3, sf.b);
    // A non-finite period becomes 0; present is set only after every texture has been read.
    sf.period = std::isfinite(period) ? period : 0;
    sf.billboard = billboard_add(a[0], a[1], a[2], h, aspect, name);
    sf.present = true;

    float p[3];
    if (stream_scan(r.s, " [ %f %f %f ] %f %f ", &p[0], &p[1], &p[2], &h, &aspect) != 5 ||
        !finite3(p) || stream_scan(r.s, " %1023s", name) != 1)
        return;
    // Built locally and copied in only when complete, so a cut lap flagger leaves lap_flagger
    // unchanged.
    LapFlagger lf;
    for (std::string &t : lf.textures) {
        char tn[kMaxName + 1];
        if (stream_scan(r.s, " %1023s", tn) != 1) return;
        t = tn;
    }
    lf.billboard = billboard_add(p[0], p[1], p[2], h, aspect, name);
    lf.present = true;
    sc.lap_flagger = lf;

    const int gate_count = int(gates().checkpoints.size());
    int g[kCornerFlaggerGates];
    char idle[kMaxName + 1], alert[kMaxName + 1];
    while (stream_scan(r.s, " [ %f %f %f ] %f %f %d %d %d %d", &p[0], &p[1], &p[2], &h, &aspect,
                       &g[0], &g[1], &g[2], &g[3]) == 9 &&
           stream_scan(r.s, " %1023s %1023s", idle, alert) == 2) {
        if (!finite3(p)) continue;
        CornerFlagger cf;
        // Gate numbers are clamped to -1 .. checkpoint count - 1: with 10 checkpoints, 12 becomes
        // 9 and -5 becomes -1; with none, every gate is -1.
        for (int k = 0; k < kCornerFlaggerGates; ++k) cf.gates[k] = std::clamp(g[k], -1, gate_count - 1);
        cf.idle = idle;
        cf.alert = alert;
        cf.billboard = billboard_add(p[0], p[1], p[2], h, aspect, idle);
        sc.corner_flaggers.push_back(std::move(cf));
    }
}

void flaggers_load(const char *path) {
    std::string text;
    if (read_text(path, text)) flaggers_parse(text);
}

bool billboards_save(const char *path) {
    Stream *s = vfs_open(path, "wb");
    if (!s) {
        report_save_failure("the billboards", vfs_write_error());
        return false;
    }
    const std::vector<Billboard> &all = g_scenery.billboards;
    // Only billboards added after scenery_mark_fixed are written, and those with an empty texture
    // are skipped.
    for (std::size_t i = std::size_t(g_scenery.fixed_billboards); i < all.size(); ++i) {
        const Billboard &b = all[i];
        if (b.texture.empty()) continue;
        // White is written plain; any other tint gets the #rrggbb# prefix that billboard_add reads
        // back.
        bool white = b.color[0] == 255 && b.color[1] == 255 && b.color[2] == 255;
        if (white)
            stream_printf(s, "[%f %f %f] %f %f %s\n", b.x, b.offset, b.z, b.height, b.aspect,
                          b.texture.c_str());
        else
            stream_printf(s, "[%f %f %f] %f %f #%02x%02x%02x#%s\n", b.x, b.offset, b.z, b.height,
                          b.aspect, b.color[0], b.color[1], b.color[2], b.texture.c_str());
    }
    // A failed close counts as a failed save and is reported like a failed open.
    if (!vfs_close(s)) {
        report_save_failure("the billboards", vfs_write_error());
        return false;
    }
    return true;
}

bool statues_save(const char *path) {
    Stream *s = vfs_open(path, "wb");
    if (!s) {
        report_save_failure("the statues", vfs_write_error());
        return false;
    }
    // Empty names are written as null, which name_or_none turns back into no name on loading.
    auto named = [](const std::string &n) { return n.empty() ? "null" : n.c_str(); };
    const std::vector<Statue> &all = g_scenery.statues;
    for (std::size_t i = std::size_t(g_scenery.fixed_statues); i < all.size(); ++i) {
        const Statue &t = all[i];
        stream_printf(s, "[%f %f %f] %f %s %s %s\n", t.x, t.offset, t.z, t.angle, named(t.model),
                      named(t.texture), named(t.shape_name));
    }
    if (!vfs_close(s)) {
        report_save_failure("the statues", vfs_write_error());
        return false;
    }
    return true;
}

void alerted_checkpoints(std::vector<char> &out) {
    const GateData &g = gates();
    // One flag per checkpoint, set for the checkpoint of the gate last passed by each rider whose
    // crash_timer is above 0.
    out.assign(g.checkpoints.size(), 0);
    if (g.checkpoints.empty()) return;
    const RaceSession &s = session();
    for (int m = 0; m < kSlotCount; ++m) {
        const RiderSlot &rs = session_slot(m);
        if (!rs.bike || rs.bike->crash_timer <= 0) continue;
        if (s.online && rs.kind == kRiderRecorded && !remote_heard(m)) continue;
        // next_gate - 1 is the last gate passed, so a rider before the first gate is skipped.
        int passed = rs.bike->gates.next_gate - 1;
        if (passed < 0) continue;
        int c = gate_checkpoint(g, passed);
        if (c >= 0 && c < int(out.size())) out[std::size_t(c)] = 1;
    }
}

bool statue_touched(int statue) {
    if (statue < 0 || statue >= int(g_scenery.statues.size())) return false;
    // A statue is touched when scenery_mark_touched stamped it at the current session clock; an
    // out-of-range index is never touched.
    return g_scenery.statues[std::size_t(statue)].touched_clock == session().clock;
}

void statue_turn(int statue, double angle) {
    if (statue < 0 || statue >= int(g_scenery.statues.size()) || !std::isfinite(angle)) return;
    Statue &s = g_scenery.statues[std::size_t(statue)];
    // rotation = base x (a turn about the object's own x axis)
    double c = std::cos(angle), sn = std::sin(angle);
    const double turn[9] = {1, 0, 0, 0, c, -sn, 0, sn, c};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            double sum = 0;
            for (int m = 0; m < 3; ++m) sum += s.base[r * 3 + m] * turn[m * 3 + k];
            s.rotation[r * 3 + k] = sum;
        }
}

void scenery_add_gate_statues() {
    for (StartPosition &p : gates().starts) {
        auto name = [](const std::string &n) { return n.empty() ? nullptr : n.c_str(); };
        // Each start gets a statue 3 units ahead along its facing (yaw 0 faces -z), with the
        // start's y as its offset above the ground; the statue's index goes into gate_statue.
        p.gate_statue =
            statue_add(p.x - 3.0f * std::sin(p.angle), p.y, p.z - 3.0f * std::cos(p.angle), p.angle,
                       name(p.model), name(p.texture), name(p.shape));
    }
}

std::vector<StatueCollision> scenery_solid_statues() {
    std::vector<StatueCollision> solid;
    for (std::size_t i = 0; i < g_scenery.statues.size(); ++i) {
        const Statue &s = g_scenery.statues[i];
        if (!s.shape) continue;
        // Only statues with a loaded shape are solid. The names point into the statues' strings,
        // so the list is to be used before any statue is added or the scenery cleared.
        solid.push_back({int(i), s.shape_name.c_str(), s.x, s.z, s.shape->bounding_radius});
    }
    return solid;
}

SceneryContacts &scenery_contacts() {
    // One object shared by every call. It is rebuilt from the statues each time with one entry per
    // statue, shapeless ones too, so entry indices are statue indices, and touched is emptied.
    static SceneryContacts contacts;
    const std::vector<Statue> &statues = g_scenery.statues;
    contacts.objects.resize(statues.size());
    for (std::size_t i = 0; i < statues.size(); ++i) {
        const Statue &s = statues[i];
        SceneryObject &o = contacts.objects[i];
        o.shape = s.shape;
        o.body = nullptr;
        o.position = {s.x, s.y, s.z};
        std::copy(s.rotation, s.rotation + 9, o.rotation);
    }
    contacts.touched.clear();
    return contacts;
}

void scenery_mark_touched(const SceneryContacts &contacts) {
    // Stamps touched statues with the current clock for statue_touched; out-of-range indices are
    // ignored.
    for (const SceneryTouch &t : contacts.touched)
        if (t.index >= 0 && t.index < int(g_scenery.statues.size()))
            g_scenery.statues[std::size_t(t.index)].touched_clock = session().clock;
}
