// Runs zgif as a script does, in a temporary folder of its own per test: exit
// status, standard output and standard error, files written.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::test {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ZgifRunner : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zgif-test-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs zgif with the arguments; no display is offered to it.
    Result Run(const std::vector<std::string>& args) const {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(ZGIF_PATH);
        for (const auto& a : args) {
            command += ' ';
            command += Quote(a);
        }
        command += " >";
        command += Quote(Path("stdout"));
        command += " 2>";
        command += Quote(Path("stderr"));
        const int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Slurp(Path("stdout"));
        r.err = Slurp(Path("stderr"));
        return r;
    }

    std::string dir_;
};

}  // namespace zelk::test
