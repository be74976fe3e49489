// zgif against files that are empty, cut short, damaged or built to exhaust
// memory: an exit status that tells the truth, a message naming the file, memory
// in proportion to the file, and nothing of a failing run left behind. Every
// input is generated here; nothing large is stored.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/GifGenerator.h"
#include "tests/support/GiflibReference.h"
#include "tests/support/ZgifRunner.h"

namespace fs = std::filesystem;
namespace gen = zelk::generator;

namespace {

using gen::Bytes;

// A frame of 10 x 10 whose data end after the first pixel without an End code:
// the decoder cannot finish it.
gen::Frame UndecodableFrame() { return gen::Frame{.width = 10, .height = 10, .code = {2, 1, 0x0C, 0}}; }

// Every frame claims width x height pixels and holds a few bytes.
Bytes ManyFrames(int count, int width, int height, const Bytes& code) {
    Bytes out = gen::WriteGif(width, height, 1, {});
    out.pop_back();  // the trailer goes after the frames
    for (int i = 0; i < count; ++i) {
        out.push_back(0x2C);
        gen::Append16(out, 0);
        gen::Append16(out, 0);
        gen::Append16(out, static_cast<uint16_t>(width));
        gen::Append16(out, static_cast<uint16_t>(height));
        out.push_back(0);
        out.insert(out.end(), code.begin(), code.end());
    }
    out.push_back(0x3B);
    return out;
}

struct ChildRun {
    int status = -1;
    long peakKb = 0;
};

// Runs zgif as a child and takes its peak resident memory from its own resource
// usage; its output is thrown away.
ChildRun RunMeasured(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(ZGIF_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
        ::execv(ZGIF_PATH, argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int raw = 0;
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &raw, 0, &usage) == pid) {
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.peakKb = usage.ru_maxrss;
    }
    return run;
}

class HostileFiles : public zelk::test::ZgifRun {
protected:
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // An output that exists before the run, with content of its own.
    std::string ExistingOutput(const std::string& name) const {
        const std::string path = Path(name);
        std::ofstream(path) << "an earlier result\n";
        return path;
    }

    // The names and contents below a folder, to compare before and after a run.
    static std::map<std::string, std::string> Snapshot(const std::string& folder) {
        std::map<std::string, std::string> files;
        if (!fs::exists(folder)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files[entry.path().lexically_relative(folder).string()] =
                entry.is_regular_file() ? zelk::test::SlurpFile(entry.path().string()) : "<dir>";
        return files;
    }
};

// 0 bytes, a header alone and a file cut inside its global colour table hold no
// GIF: every command that reads one says so, and writes nothing.
TEST_F(HostileFiles, FilesWithoutAGifFailEveryCommand) {
    Bytes cutTable = gen::WriteGif(1, 1, 8, {});
    cutTable.resize(13 + 30);
    const std::map<std::string, Bytes> inputs = {
        {"empty.gif", {}},
        {"header.gif", {'G', 'I', 'F', '8', '9', 'a'}},
        {"cut-table.gif", cutTable},
    };
    for (const auto& [name, bytes] : inputs) {
        const std::string in = Write(name, bytes);
        const std::string existing = ExistingOutput("existing.gif");
        const std::vector<std::vector<std::string>> commands = {
            {"info", in},
            {"info", in, "--json"},
            {"indexes", in, Path("indexes")},
            {"frames", in, Path("frames")},
            {"resave", in, existing},
            {"gray", in, existing},
        };
        for (const auto& args : commands) {
            SCOPED_TRACE(name + " " + args[0]);
            const zelk::test::ZgifResult r = Run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("zgif: " + in + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("not a GIF"), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_EQ(zelk::test::SlurpFile(existing), "an earlier result\n");
            EXPECT_FALSE(fs::exists(Path("indexes")));
            EXPECT_FALSE(fs::exists(Path("frames")));
        }
    }
    // Header, screen and trailer: a GIF without frames, and said to be one, with
    // the screen its header gives.
    const zelk::test::ZgifResult r = Run({"info", Write("no-frames.gif", gen::WriteGif(7, 5, 1, {}))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("logical screen 7 x 5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 frames"), std::string::npos) << r.out;
}

// A damaged frame stops resave and gray, which name the input and the frame and
// leave the output as it was; --keep-damaged writes a sound file of what could be
// read, which giflib and zgif read back, and names the frames on standard error.
TEST_F(HostileFiles, DamagedFramesAreNotPassedOnSilently) {
    const gen::Frame whole{.width = 2, .height = 2, .code = gen::EncodeLzw({0, 1, 2, 3}, {.codeSize = 2})};
    gen::Frame badCodeSize = whole;
    badCodeSize.code[0] = 12;
    struct Case {
        std::string name;
        Bytes bytes;
        int frame;             // the damaged frame
        size_t framesKept;     // with --keep-damaged
    };
    const std::vector<Case> cases = {
        {"code-size-12.gif", gen::WriteGif(2, 2, 2, {badCodeSize}), 0, 1},
        {"undecodable.gif", gen::WriteGif(10, 10, 2, {whole, UndecodableFrame()}), 1, 1},
    };
    for (const Case& c : cases) {
        const std::string in = Write(c.name, c.bytes);
        for (const std::string command : {"resave", "gray"}) {
            SCOPED_TRACE(c.name + " " + command);
            const std::string out = ExistingOutput("out.gif");
            zelk::test::ZgifResult r = Run({command, in, out});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("zgif: " + in + ": frame " + std::to_string(c.frame) + " is damaged", 0), 0u)
                << r.err;
            EXPECT_EQ(zelk::test::SlurpFile(out), "an earlier result\n");

            r = Run({command, in, out, "--keep-damaged"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("frame " + std::to_string(c.frame) + " is damaged"), std::string::npos) << r.err;
            const zelk::reference::GiflibDecode back = zelk::reference::DecodeWithGiflib(
                zelk::reference::ReadFile(out));
            EXPECT_TRUE(back.accepted);
            EXPECT_EQ(back.frames.size(), c.framesKept);
            r = Run({"info", out});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
        }
    }
}

// A run of indexes or frames that fails on a later frame leaves neither a new
// folder nor new files in an existing one.
TEST_F(HostileFiles, FailingRunsLeaveNoPartialOutput) {
    const std::string in = Write("undecodable.gif", gen::WriteGif(10, 10, 2, {
        gen::Frame{.width = 10, .height = 10, .code = gen::EncodeLzw(Bytes(100, 1), {.codeSize = 2})},
        UndecodableFrame()}));
    fs::create_directories(Path("existing"));
    std::ofstream(Path("existing/frame-000.pgm")) << "an earlier result\n";
    for (const std::string command : {"indexes", "frames"}) {
        for (const std::string& folder : std::vector<std::string>{Path("new/folder"), Path("existing")}) {
            SCOPED_TRACE(command + " " + folder);
            const auto before = Snapshot(Path(""));
            const zelk::test::ZgifResult r = Run({command, in, folder});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("zgif: " + in + ": ", 0), 0u) << r.err;
            if (command == "indexes") {
                EXPECT_NE(r.err.find("frame 1 is damaged"), std::string::npos) << r.err;
            }
            EXPECT_EQ(Snapshot(Path("")), before);
        }
    }
}

// Reading costs memory in proportion to the file, not to the sizes its frames
// claim; decoding is held to the budget, with an error naming the file.
TEST_F(HostileFiles, MemoryFollowsTheFileNotTheClaimedSizes) {
    const Bytes fewPixels = gen::EncodeLzw({1, 1, 1}, {.codeSize = 2});
    const std::string bomb = Write("bomb.gif", ManyFrames(1000, 16384, 16384, fewPixels));
    ASSERT_LT(fs::file_size(bomb), 30000u);
#ifndef __SANITIZE_ADDRESS__
    // Under the sanitizer each claimed frame costs its shadow of the decoder's
    // scratch: minutes for the 1000 frames, which measures the sanitizer.
    for (const std::string command : {"info", "resave"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, bomb};
        if (command == "resave") args.push_back(Path("bomb-out.gif"));
        const ChildRun run = RunMeasured(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_LT(run.peakKb, 200 * 1024);
    }
#endif

    const std::string out = ExistingOutput("out.gif");
    const zelk::test::ZgifResult r = Run({"resave", bomb, out, "--max-memory", "16M"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("zgif: " + bomb + ": frame 0 needs", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("budget of 16 MiB"), std::string::npos) << r.err;
    EXPECT_EQ(zelk::test::SlurpFile(out), "an earlier result\n");

    EXPECT_EQ(Run({"info", bomb, "--max-memory", "lots"}).status, 2);

    // A 2-colour frame of 8192 x 8192 is a bitmap of 8 MiB, but the decoder works
    // in a block of a byte a pixel before packing: 64 MiB that count too.
    const std::string packed = Write("packed.gif", ManyFrames(1, 8192, 8192, fewPixels));
    const zelk::test::ZgifResult p = Run({"info", packed, "--max-memory", "32M"});
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.err.find("budget of 32 MiB"), std::string::npos) << p.err;
    EXPECT_EQ(Run({"info", packed, "--max-memory", "128M"}).status, 0);
}

// 100,000 small frames: every one is listed, in memory of a few hundred MB.
TEST_F(HostileFiles, HundredThousandFramesAreListed) {
    const Bytes code = gen::EncodeLzw(Bytes(100 * 100, 1), {.codeSize = 2});
    const std::string many = Write("many.gif", ManyFrames(100000, 100, 100, code));
    const ChildRun run = RunMeasured({"info", many});
    EXPECT_EQ(run.status, 0);
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer's red zones around each of the small blocks of 100,000 frames
    // would measure the sanitizer, not the reader.
    EXPECT_LT(run.peakKb, 400 * 1024);
#endif
    const zelk::test::ZgifResult r = Run({"info", many});
    EXPECT_NE(r.out.find("100000 frames"), std::string::npos);
    EXPECT_NE(r.out.find("frame 99999: 100 x 100"), std::string::npos);
}

}  // namespace
