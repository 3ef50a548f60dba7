// The installation data generated once for all the generator's tests, and the virtual
// file system pointed at it.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content.h"
#include "files/vfs.h"
#include "support/tempdir.h"

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every regular file under root, by relative path.
inline std::map<std::string, std::string> all_files(const std::string &root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = read_file(e.path().string());
    return out;
}

// Points the virtual file system at an installation folder (and a private home folder).
class InstallRoots {
public:
    explicit InstallRoots(const std::string &install)
        : xdg_("XDG_DATA_HOME", home_.path().c_str()), vq_("VQ_HOME", install.c_str()) {
        vfs_reset_for_tests();
    }
    ~InstallRoots() { vfs_reset_for_tests(); }

private:
    TempDir home_;
    ScopedEnv xdg_, vq_;
};

// The data is generated once for all tests of the suite: Generated makes the tracks
// and the global archive, GeneratedAll the models and skins as well.
template <bool kModels> class GeneratedData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        tracks_ = new std::vector<BuiltTrack>();
        std::string error;
        ASSERT_TRUE(content_generate(dir_->path(), digests_, error, tracks_, kModels)) << error;
    }
    static void TearDownTestSuite() {
        delete tracks_;
        delete dir_;
        tracks_ = nullptr;
        dir_ = nullptr;
    }
    static const BuiltTrack &track(const std::string &name) {
        for (const BuiltTrack &t : *tracks_)
            if (t.design->dir == name) return t;
        ADD_FAILURE() << "no track " << name;
        return tracks_->front();
    }
    inline static TempDir *dir_ = nullptr;
    inline static ContentDigests digests_;
    inline static std::vector<BuiltTrack> *tracks_ = nullptr;
};
using Generated = GeneratedData<false>;
using GeneratedAll = GeneratedData<true>;
