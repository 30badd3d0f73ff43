// The start-up steps before the modules run: the lock, the options, the program's folder,
// the analysis program's handshake and the process settings.
#include "bgn/bgn_startup.h"
#include "support/tempdir.h"
#include "sys/proc/globals.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One row: the answer text, whether it holds a number, and the number expected.
struct VersionCase {
    const char *text;
    bool readable;
    u32 version;
};

// Leading blanks are skipped and anything after the digits is ignored. An optional 0x prefix is
// allowed, and "0x" alone reads as the 0 before the x. A value wider than 32 bits stops at
// 0xFFFFFFFF. No leading digit, including a minus sign or a word, means unreadable.
TEST(BgnHandshake, VersionNumbersAreReadAsHexadecimal) {
    const VersionCase cases[] = {
        {"3010500\n", true, 0x03010500},
        {"03010500", true, 0x03010500},
        {"0x3010500\n", true, 0x03010500},
        {"  \t3010500 trailing words", true, 0x03010500},
        {"3010400\n", true, 0x03010400},
        {"ffffffff", true, 0xFFFFFFFF},
        {"123456789abcdef", true, 0xFFFFFFFF}, // beyond 32 bits: never equal to ours
        {"0x", true, 0},                       // the 0 before the x
        {"", false, 0},
        {"\n", false, 0},
        {"version 3010500", false, 0},
        {"-3010500", false, 0},
    };
    for (const VersionCase &c : cases) {
        // 0xDEAD is a preset that only the readable cases compare against.
        u32 version = 0xDEAD;
        EXPECT_EQ(bgn_parse_hex_version(c.text, &version), c.readable) << '"' << c.text << '"';
        if (c.readable) {
            EXPECT_EQ(version, c.version) << '"' << c.text << '"';
        }
    }
}

TEST(BgnHandshake, TheHashAnswerMustBeginWithTwo) {
    // Only a leading '2' counts: what follows it is ignored, and even a leading blank is refused.
    EXPECT_TRUE(bgn_hash_answer_ok("2\n"));
    EXPECT_TRUE(bgn_hash_answer_ok("2 (md5)\n"));
    EXPECT_FALSE(bgn_hash_answer_ok("1\n"));
    EXPECT_FALSE(bgn_hash_answer_ok(" 2\n"));
    EXPECT_FALSE(bgn_hash_answer_ok(""));
}

// One scripted run of the analysis program and what the handshake must print and ask.
struct TrackscanCase {
    const char *what;
    const char *version_answer; // null: the program does not exist
    const char *hash_answer;
    bgn_trackscan_outcome outcome;
    std::string printed;
    std::string asked; // the questions the program got, one a line
};

// Writes a stand-in analysis program that logs each question and prints the given answers.
std::string writeTrackscan(const orvtest::TempDir &dir, const TrackscanCase &c) {
    const std::string path = dir.file("trackscan");
    // With no version answer, no script is written, so the path names a program that does not
    // exist.
    if (c.version_answer == nullptr) return path;
    // The script appends its first argument to "asked", so the test sees which questions came and
    // in what order. printf turns the table's "\\n" into real newlines.
    std::ofstream(path) << "#!/bin/sh\necho \"$1\" >> '" << dir.file("asked") << "'\n"
                        << "case \"$1\" in\n--version) printf '" << c.version_answer << "';;\n"
                        << "--supports-hash) printf '" << c.hash_answer << "';;\nesac\n";
    chmod(path.c_str(), 0755);
    return path;
}

std::string readText(const std::string &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A different version stops the handshake after --version. An unreadable version only warns, then
// still asks about the hash. A missing program asks nothing, so "asked" is never made and reads
// back as "".
TEST(BgnHandshake, OutcomesAndTheirLines) {
    const std::string compatible = "deckhost/trackscan have compatible versions of songanalysis (03010500)\n";
    const std::string unreadable = "Warning: failed to compare deckhost/trackscan versions\n";
    const std::string no_hash = "trackscan --supports-hash did not work as expected.\n"
                                "Your trackscan needs to be updated and recompiled.\n";
    const std::string both = "--version\n--supports-hash\n";
    const TrackscanCase cases[] = {
        {"compatible", "3010500\\n", "2\\n", BGN_TRACKSCAN_COMPATIBLE, compatible, both},
        {"compatible with 0x", "0x03010500\\n", "2 md5\\n", BGN_TRACKSCAN_COMPATIBLE, compatible, both},
        {"other version", "3010400\\n", "2\\n", BGN_TRACKSCAN_OTHER_VERSION,
         "deckhost/trackscan do NOT have compatible versions of songanalysis (03010500, 03010400)\n",
         "--version\n"},
        {"unreadable version", "", "2\\n", BGN_TRACKSCAN_COMPATIBLE, unreadable, both},
        {"unreadable version, no hash", "garbage\\n", "", BGN_TRACKSCAN_NO_HASH, unreadable + no_hash, both},
        {"hash answer 1", "3010500\\n", "1\\n", BGN_TRACKSCAN_NO_HASH, compatible + no_hash, both},
        {"missing program", nullptr, nullptr, BGN_TRACKSCAN_NO_HASH, unreadable + no_hash, ""},
    };
    for (const TrackscanCase &c : cases) {
        SCOPED_TRACE(c.what);
        orvtest::TempDir dir;
        const std::string path = writeTrackscan(dir, c);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bgn_trackscan_outcome outcome = bgn_check_trackscan(path.c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        // Whatever the failed run writes to stderr is captured and thrown away.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(readText(dir.file("asked")), c.asked);
    }
}

// Runs the handshake with every new descriptor refused, and ends with its outcome.
[[noreturn]] void checkWithoutDescriptors() {
    // dup returns the lowest free descriptor. Closing it and setting RLIMIT_NOFILE to that number
    // makes every new descriptor fail with "Too many open files", pipe included.
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit none{};
    none.rlim_cur = none.rlim_max = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &none);
    // The outcome becomes the child's exit code, so ExitedWithCode can compare it.
    std::_Exit(bgn_check_trackscan("/opt/trackscan"));
}

TEST(BgnHandshake, NoPipeMeansTheProgramIsNotInstalled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkWithoutDescriptors(), testing::ExitedWithCode(BGN_TRACKSCAN_NOT_INSTALLED),
                "pipe: Too many open files");
}

// One command line, whether start-up goes on, the three flags expected and the text printed.
struct OptionsCase {
    std::vector<const char *> args;
    bool go_on;
    bool queries, verbose_output, swap;
    std::string printed;
};

// Letters combine, as in "-qvs". "-m" only prints a note and start-up goes on. An unknown switch,
// "-?", "--help" or even "--helpme" prints the usage and stops. A plain argument such as
// "song.mp3" does not end the scan, but "--" does, so a later "--help" or "-x" is never read.
TEST(BgnOptions, SwitchesUsageAndTheIgnoredOption) {
    const std::string usage = "  -m\tenable message tracing (NOT AVAILABLE IN THIS BUILD)\n"
                              "  -q\tprint all database queries\n"
                              "  -v\tverbose message output\n"
                              "  -s\tswap hp and main outputs\n";
    const std::string ignored =
        "Argument '-m' ignored because message tracing is not available in this build.\n";
    const OptionsCase cases[] = {
        {{}, true, false, false, false, ""},
        {{"-q"}, true, true, false, false, ""},
        {{"-v", "-s"}, true, false, true, true, ""},
        {{"-qvs"}, true, true, true, true, ""},
        {{"-m"}, true, false, false, false, ignored},
        {{"-?"}, false, false, false, false, usage},
        {{"-x"}, false, false, false, false, usage},
        {{"-m", "-?"}, false, false, false, false, ignored + usage},
        {{"-q", "song.mp3", "-v"}, true, true, true, false, ""},
        {{"--help"}, false, false, false, false, usage},
        {{"-v", "--help", "-q"}, false, false, false, false, usage},
        {{"--helpme"}, false, false, false, false, usage},
        {{"--"}, true, false, false, false, ""},
        {{"-s", "--", "--help", "-x"}, true, false, false, true, ""},
    };
    for (const OptionsCase &c : cases) {
        // argv is laid out as main gets it: program name first, then a closing null that argc does
        // not count.
        std::vector<char *> argv{const_cast<char *>("deckhost")};
        for (const char *arg : c.args) argv.push_back(const_cast<char *>(arg));
        argv.push_back(nullptr);
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The parser only sets the flags, so each case starts them cleared.
        print_queries = verbose = swap_hp_main = false;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool go_on = bgn_parse_options(static_cast<int>(argv.size() - 1), argv.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(go_on, c.go_on);
        EXPECT_EQ(printed, c.printed);
        // When parsing stops, the flags are not compared.
        if (!go_on) continue;
        EXPECT_EQ(print_queries, c.queries);
        EXPECT_EQ(verbose, c.verbose_output);
        EXPECT_EQ(swap_hp_main, c.swap);
    }
    // Cleared again so later tests do not see this test's flags.
    print_queries = verbose = swap_hp_main = false;
}

TEST(BgnOptions, HelpIsAskedForWithoutComplaint) {
    char *argv[] = {const_cast<char *>("deckhost"), const_cast<char *>("--help"), nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bgn_parse_options(2, argv));
    testing::internal::GetCapturedStdout();
    // Asking for help must write nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BgnFolder, TheProgramsFolderIsReadInFull) {
    orvtest::TempDir dir;
    // A target over 450 characters long must come back whole.
    const std::string deep =
        "/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/" + std::string(150, 'c');
    const struct {
        std::string target;
        std::string folder;
    } cases[] = {
        {"/opt/unit/deckhost/bin/deckhost", "/opt/unit/deckhost/bin"},
        {"deckhost", "."},
        {"/deckhost", "/"},
        {deep + "/deckhost", deep},
    };
    for (const auto &c : cases) {
        const std::string link = dir.file("link");
        // symlink fails if the link already exists, so the previous case's link is removed first.
        unlink(link.c_str());
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
        // The folder is the target up to its last slash: "deckhost" with no slash gives ".", and
        // "/deckhost" keeps the root "/".
        EXPECT_EQ(bgn_link_folder(link.c_str()), c.folder);
    }
    testing::internal::CaptureStderr();
    // An unreadable link prints the readlink error and falls back to ".".
    EXPECT_EQ(bgn_link_folder(dir.file("missing").c_str()), ".");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "readlink: No such file or directory\n");
    EXPECT_EQ(bgn_startup_picture_path("/u/bin"),
              "/u/bin/../resources/GrayRed480x272/gtk-2.0/quilofour_startup_screen.rgb565");
}

// Exit code of a child that tries the lock: 0 when it got it.
int lockInChild(const std::string &path) {
    const pid_t pid = fork();
    // The lock is tried from another process; _Exit ends the child without running the test
    // framework's exit handlers.
    if (pid == 0) std::_Exit(bgn_lock_try(path.c_str()) >= 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 marks a child that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BgnLock, OneProcessHoldsTheLockUntilItCloses) {
    orvtest::TempDir dir;
    const std::string path = dir.file("quilo.lock");
    const int fd = bgn_lock_try(path.c_str());
    ASSERT_GE(fd, 0);
    // The lock descriptor is close-on-exec, so programs started later do not inherit it.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(lockInChild(path), 1);
    // Closing the descriptor releases the lock, and the next child gets it. A folder that does not
    // exist gives -1.
    close(fd);
    EXPECT_EQ(lockInChild(path), 0);
    EXPECT_EQ(bgn_lock_try(dir.file("no/such/folder").c_str()), -1);
}

// Runs in a child so the changed limit stays out of other tests. The limit and a later thread's
// stack must both be 0x400000 bytes; glibc takes RLIMIT_STACK as the default size of a new
// thread's stack.
TEST(BgnProcess, ThreadsMadeLaterGetFourMegabyteStacks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bgn_set_stack_limit();
            rlimit limit{};
            getrlimit(RLIMIT_STACK, &limit);
            std::size_t stack = 0;
            std::thread([&stack] {
                pthread_attr_t attr;
                pthread_getattr_np(pthread_self(), &attr);
                pthread_attr_getstacksize(&attr, &stack);
                pthread_attr_destroy(&attr);
            }).join();
            std::_Exit(limit.rlim_cur == 0x400000 && stack == 0x400000 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// With LANGUAGE unset it is set to en_US.utf8 while LANG=C is kept. Only collation takes
// en_US.utf8; character types stay "C".
TEST(BgnProcess, TheLocaleIsSetUnlessTheEnvironmentChoseOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("LANGUAGE");
            setenv("LANG", "C", 1);
            bgn_set_locale();
            const bool ok = std::string(getenv("LANGUAGE")) == "en_US.utf8" &&
                            std::string(getenv("LANG")) == "C" &&
                            std::string(std::setlocale(LC_COLLATE, nullptr)) == "en_US.utf8" &&
                            std::string(std::setlocale(LC_CTYPE, nullptr)) == "C";
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(BgnProcess, ThreadsAreCounted) {
    const unsigned before = bgn_thread_count();
    EXPECT_GE(before, 1u);
    unsigned during = 0;
    // The count taken inside one extra thread is one more than before, so the calling thread is
    // counted too.
    std::thread([&during] { during = bgn_thread_count(); }).join();
    EXPECT_EQ(during, before + 1);
}

} // namespace
