// zgif against files that are empty, cut short, damaged or built to exhaust
// memory: an exit status that tells the truth, a message naming the file, memory
// in proportion to the file, and nothing of a failing run left behind. Every
// input is generated here; nothing large is stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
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
    // Cut before the first image, wherever: what comes before it describes no picture.
    const Bytes whole = gen::WriteGif(2, 2, 2, {gen::Frame{.width = 2, .height = 2,
                                                           .code = gen::EncodeLzw({0, 1, 2, 3}, {.codeSize = 2})}});
    const size_t screenEnd = 13 + 3 * 4;
    auto cutAt = [&](size_t size) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)); };
    Bytes cutLoop = cutAt(screenEnd);
    const std::string identifier = "NETSCAPE2.0";
    cutLoop.insert(cutLoop.end(), {0x21, 0xFF, 0x0B});
    cutLoop.insert(cutLoop.end(), identifier.begin(), identifier.end());
    cutLoop.insert(cutLoop.end(), {3, 1, 0, 0});  // a loop count; no terminator, no image
    const std::map<std::string, Bytes> inputs = {
        {"empty.gif", {}},
        {"header.gif", {'G', 'I', 'F', '8', '9', 'a'}},
        {"cut-table.gif", cutTable},
        {"cut-after-screen.gif", cutAt(screenEnd)},
        {"cut-in-graphic-control.gif", cutAt(screenEnd + 4)},
        {"cut-in-loop-extension.gif", cutLoop},
        {"cut-in-image-descriptor.gif", cutAt(screenEnd + 8 + 4)},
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

// Each kind of damage gets one answer from every command: info names the frame
// and the damage, the commands that write fail on it naming the file and frame
// (leaving their output as it was), and with --keep-damaged write what decodes
// and say what became of the frame.
TEST_F(HostileFiles, EveryCommandAnswersDamageAlike) {
    const gen::Frame whole{.width = 2, .height = 2, .code = gen::EncodeLzw({0, 1, 2, 3}, {.codeSize = 2})};
    auto withCodeSize = [&](uint8_t size) {
        gen::Frame f = whole;
        f.code[0] = size;
        return f;
    };
    // Clear, a pixel, then 7 where the next free entry is 6.
    const gen::Frame beyondTable{
        .width = 2, .height = 2, .code = [] {
            Bytes code{2};
            const Bytes blocks = gen::SubBlocks(gen::PackCodes({{4, 3}, {1, 3}, {7, 3}, {1, 3}}));
            code.insert(code.end(), blocks.begin(), blocks.end());
            return code;
        }()};
    const gen::Frame endsEarly{.width = 10, .height = 10, .code = gen::EncodeLzw(Bytes(50, 1), {.codeSize = 2})};
    const std::string shortData = "its data end before the picture is full";
    struct Case {
        std::string name;
        Bytes bytes;
        int frame;           // the damaged frame
        std::string damage;  // as every command words it
        bool decodes;        // kept (as far as it decodes) with --keep-damaged, else left out
    };
    const std::vector<Case> cases = {
        {"ends-early.gif", gen::WriteGif(10, 10, 2, {whole, endsEarly}), 1, shortData, true},
        {"cut-short.gif", gen::WriteGif(10, 10, 2, {whole, UndecodableFrame()}), 1, shortData, false},
        {"first-cut-short.gif", gen::WriteGif(10, 10, 2, {UndecodableFrame(), whole}), 0, shortData, false},
        {"beyond-table.gif", gen::WriteGif(10, 10, 2, {whole, beyondTable}), 1,
         "it holds codes its string table cannot hold", true},
        {"code-size-0.gif", gen::WriteGif(10, 10, 2, {whole, withCodeSize(0)}), 1,
         "minimum code size 0 is outside 2..9", true},
        {"code-size-1.gif", gen::WriteGif(10, 10, 2, {withCodeSize(1), whole}), 0,
         "minimum code size 1 is outside 2..9", true},
        {"code-size-12.gif", gen::WriteGif(10, 10, 2, {whole, withCodeSize(12)}), 1,
         "minimum code size 12 is outside 2..9", true},
    };
    for (const Case& c : cases) {
        const std::string in = Write(c.name, c.bytes);
        const std::string damage = "frame " + std::to_string(c.frame) + " is damaged (" + c.damage + ")";
        // Frame 0 is decoded while loading: when it cannot be, there is nothing to list.
        const bool listed = c.frame > 0 || c.decodes;
        {
            SCOPED_TRACE(c.name + " info");
            const zelk::test::ZgifResult text = Run({"info", in});
            const zelk::test::ZgifResult json = Run({"info", in, "--json"});
            if (listed) {
                EXPECT_EQ(text.status, 0) << text.err;
                EXPECT_NE(text.out.find("  frame " + std::to_string(c.frame) + ": "), std::string::npos);
                EXPECT_NE(text.out.find(", damaged: " + c.damage + "\n"), std::string::npos) << text.out;
                EXPECT_EQ(json.status, 0) << json.err;
                EXPECT_NE(json.out.find("\"damaged\": true, \"damage\": \"" + c.damage + "\""), std::string::npos)
                    << json.out;
            } else {
                EXPECT_EQ(text.status, 1);
                EXPECT_EQ(text.err, "zgif: " + in + ": " + damage + "\n");
                EXPECT_EQ(json.status, 1);
            }
        }
        for (const std::string command : {"indexes", "frames", "resave", "gray"}) {
            SCOPED_TRACE(c.name + " " + command);
            const bool toFolder = command == "indexes" || command == "frames";
            const std::string out = toFolder ? Path("out") : ExistingOutput("out.gif");
            const auto before = Snapshot(Path(""));
            zelk::test::ZgifResult r = Run({command, in, out});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "zgif: " + in + ": " + damage + "; --keep-damaged writes what can be read\n");
            EXPECT_EQ(Snapshot(Path("")), before);

            r = Run({command, in, out, "--keep-damaged"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "zgif: " + in + ": " + damage + ": " +
                                 (c.decodes ? "kept as far as it decodes" : "left out") + "\n");
            if (toFolder) {
                const size_t files = std::distance(fs::directory_iterator(out), fs::directory_iterator());
                EXPECT_EQ(files, c.decodes ? 2u : 1u);
                fs::remove_all(out);
            } else {
                r = Run({"info", out});
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
            }
        }
    }
}

// indexes and frames reckon what they will write before writing: a file of a few
// KB that claims 1000 frames of 16384 x 16384 is refused at once, naming the file
// and the limit, and nothing is written; so is an output larger than the disk's
// free space, whatever --max-output allows.
TEST_F(HostileFiles, OutputBeyondTheLimitIsRefusedBeforeWriting) {
    const Bytes fewPixels = gen::EncodeLzw({1, 1, 1}, {.codeSize = 2});
    const std::string bomb = Write("bomb.gif", ManyFrames(1000, 16384, 16384, fewPixels));
    // Frame 0 small (it is decoded while loading), then 5000 frames of 65535 x 65535:
    // 20 TiB of indexes, more than any disk the tests run on.
    Bytes huge = ManyFrames(1, 1, 1, fewPixels);
    const Bytes more = ManyFrames(5000, 65535, 65535, fewPixels);
    huge.pop_back();
    huge.insert(huge.end(), more.begin() + 13 + 6, more.end());
    const std::string hugeFile = Write("huge.gif", huge);
    const std::string small = Write("small.gif", gen::WriteGif(64, 64, 2, {gen::Frame{
        .width = 64, .height = 64, .code = gen::EncodeLzw(Bytes(64 * 64, 1), {.codeSize = 2})}}));
    struct Case {
        std::vector<std::string> args;
        std::string message;  // after "zgif: FILE: "
    };
    const std::string out = Path("out");
    const std::vector<Case> cases = {
        {{"indexes", bomb, out},
         "the indexes of 1000 frames would take 250 GiB, more than --max-output allows (4 GiB)"},
        {{"frames", bomb, out},
         "the composed pictures of 1000 frames would take 1002 GiB, more than --max-output allows (4 GiB)"},
        {{"indexes", small, out, "--max-output", "1K"},
         "the indexes of 1 frame would take 4.0 KiB, more than --max-output allows (1 KiB)"},
        {{"indexes", hugeFile, out, "--max-output", "1000000G"},
         "the indexes of 5001 frames would take 20 TiB, more than the "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto before = Snapshot(Path(""));
        const zelk::test::ZgifResult r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("zgif: " + c.args[1] + ": " + c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("nothing was written to '" + out + "'"), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot(Path("")), before);
    }
    EXPECT_EQ(Run({"indexes", small, out, "--max-output", "lots"}).status, 2);
    EXPECT_EQ(Run({"resave", small, Path("s.gif"), "--max-output", "1K"}).status, 2);
    EXPECT_EQ(Run({"indexes", small, out, "--max-output", "5K"}).status, 0);
}

// SIGINT or SIGTERM in the middle of writing: the temporary folder and the
// folders made for the output go, an existing folder keeps exactly what it held,
// and zgif ends as the signal ends a process.
TEST_F(HostileFiles, InterruptedRunsLeaveTheFolderAsTheyFoundIt) {
    const Bytes code = gen::EncodeLzw(Bytes(100 * 100, 1), {.codeSize = 2});
    const std::string many = Write("many.gif", ManyFrames(20000, 100, 100, code));
    fs::create_directories(Path("existing"));
    std::ofstream(Path("existing/frame-000.pgm")) << "an earlier result\n";
    const std::vector<std::pair<int, std::string>> runs = {{SIGINT, Path("new/folder")}, {SIGTERM, Path("existing")}};
    for (const auto& [signal, target] : runs) {
        SCOPED_TRACE(target);
        const auto before = Snapshot(Path(""));
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
                ::_exit(126);
            ::execl(ZGIF_PATH, ZGIF_PATH, "indexes", many.c_str(), target.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        // Until the run has written a few files into its temporary folder.
        bool writing = false;
        for (int wait = 0; wait < 2000 && !writing; ++wait) {
            std::error_code error;
            for (const auto& entry : fs::recursive_directory_iterator(Path(""), error))
                if (entry.is_directory() && entry.path().filename().string().find(".zgif-") != std::string::npos)
                    writing = std::distance(fs::directory_iterator(entry.path(), error), fs::directory_iterator()) > 3;
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(writing);
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal);
        EXPECT_EQ(Snapshot(Path("")), before);
    }
}

// A file that may be written in a folder where no file can be made beside it
// (here: the temporary name would be too long) is not replaced, and the message
// names the folder that refused, not only the file.
TEST_F(HostileFiles, TemporaryFileErrorNamesTheFolder) {
    const std::string in = Write("in.gif", gen::WriteGif(2, 2, 2, {gen::Frame{
        .width = 2, .height = 2, .code = gen::EncodeLzw({0, 1, 2, 3}, {.codeSize = 2})}}));
    const std::string out = ExistingOutput(std::string(250, 'o') + ".gif");
    const zelk::test::ZgifResult r = Run({"resave", in, out});
    EXPECT_EQ(r.status, 1);
    const std::string folder = fs::path(Path("")).parent_path().string();
    EXPECT_EQ(r.err.rfind("zgif: " + out + ": Cannot create a temporary file in folder \"" + folder + "\"", 0), 0u)
        << r.err;
    EXPECT_EQ(zelk::test::SlurpFile(out), "an earlier result\n");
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
        // Three pixels of each picture are there: info lists the damage, resave
        // refuses to pass it on.
        EXPECT_EQ(run.status, command == "info" ? 0 : 1);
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
