#include "pending_file.h"
#include "signal_cleanup.h"

#include "files.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kit::readFile;
using kit::ScopedTempDir;
using kit::writeFile;

namespace {
void writeAll(int fd, const std::string& s)
{
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}
} // namespace

TEST(PendingFileTest, CommitReplacesTargetAndLeavesNothingElse)
{
    ScopedTempDir dir;
    writeFile(dir.file("out.raw"), "old contents");
    {
        PendingFile f(dir.file("out.raw"));
        ASSERT_TRUE(f.create());
        EXPECT_EQ(f.tempName().rfind(dir.path() + "/.out.raw.tmp-", 0), 0u) << f.tempName();
        writeAll(f.fd(), "new");
        EXPECT_EQ(readFile(dir.file("out.raw")), "old contents");
        ASSERT_TRUE(f.commit());
    }
    EXPECT_EQ(readFile(dir.file("out.raw")), "new");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.raw"});
}

TEST(PendingFileTest, UncommittedFileIsRemovedAndTargetKept)
{
    ScopedTempDir dir;
    writeFile(dir.file("keep"), "earlier run");
    {
        PendingFile f(dir.file("keep"));
        ASSERT_TRUE(f.create());
        writeAll(f.fd(), "partial");
        EXPECT_EQ(dir.entries().size(), 2u);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep"});
    EXPECT_EQ(readFile(dir.file("keep")), "earlier run");
}

TEST(PendingFileTest, NamesAreUniqueAndModeFollowsUmask)
{
    ScopedTempDir dir;
    mode_t old = ::umask(027);
    PendingFile a(dir.file("t")), b(dir.file("t"));
    bool ok = a.create() && b.create();
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_NE(a.tempName(), b.tempName());
    ASSERT_TRUE(a.commit());
    struct stat st;
    ASSERT_EQ(::stat(dir.file("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(PendingFileTest, FailsInMissingDirectoryAndForLongNamesStaysInsideNameMax)
{
    ScopedTempDir dir;
    PendingFile missing(dir.file("no/such/dir/x"));
    EXPECT_FALSE(missing.create());
    EXPECT_FALSE(missing.commit());

    std::string longName(250, 'n');
    PendingFile f(dir.file(longName));
    ASSERT_TRUE(f.create());
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{longName});
}

TEST(PendingFileTest, SymlinkedTargetReplacesTheFileItPointsTo)
{
    ScopedTempDir dir;
    writeFile(dir.file("real"), "old");
    ASSERT_EQ(::symlink("real", dir.file("link").c_str()), 0);
    PendingFile f(dir.file("link"));
    ASSERT_TRUE(f.create());
    writeAll(f.fd(), "new");
    ASSERT_TRUE(f.commit());
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(dir.file("real")), "new");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link", "real"}));
}

TEST(PendingFileTest, DeviceTargetIsWrittenInPlaceAndNeverRemoved)
{
    ScopedTempDir dir;
    ASSERT_EQ(::symlink("/dev/null", dir.file("null").c_str()), 0);
    {
        PendingFile f(dir.file("null"));
        ASSERT_TRUE(f.create());
        EXPECT_EQ(f.tempName(), dir.file("null"));
        writeAll(f.fd(), "discarded");
    }
    {
        PendingFile f(dir.file("null"));
        ASSERT_TRUE(f.create());
        ASSERT_TRUE(f.commit());
    }
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"null"});
}

namespace {

// Forks a child that creates two pending files beside earlier targets, writes part of
// them and is then ended by `sig`; returns the child's wait status.
int pendingFilesEndedBySignal(const ScopedTempDir& dir, int sig, bool ignore)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (ignore)
            ::signal(sig, SIG_IGN);
        {
            PendingFile raw(dir.file("out.raw")), sidecar(dir.file("out.raw.met"));
            if (!raw.create() || !sidecar.create() ||
                ::write(raw.fd(), "partial", 7) != 7 || ::write(sidecar.fd(), "part", 4) != 4)
                ::_exit(3);
            ::raise(sig);
        }
        // Reached only when the signal is ignored; the scope removed the temporaries.
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace

// The temporaries go with the process whatever signal ends it; the earlier files stay.
TEST(PendingFileTest, TerminatingAndFatalSignalsRemoveTheTemporaries)
{
    const struct {
        int sig;
        const char* name;
        bool exact;   // dies by this very signal; a sanitizer may turn faults into its own exit
    } cases[] = {
        {SIGTERM, "SIGTERM", true}, {SIGINT, "SIGINT", true},   {SIGHUP, "SIGHUP", true},
        {SIGQUIT, "SIGQUIT", true}, {SIGXFSZ, "SIGXFSZ", true}, {SIGABRT, "SIGABRT", true},
        {SIGSEGV, "SIGSEGV", false}, {SIGBUS, "SIGBUS", false}, {SIGFPE, "SIGFPE", false},
        // Every other signal that ends a process by default.
        {SIGPIPE, "SIGPIPE", true}, {SIGALRM, "SIGALRM", true}, {SIGUSR1, "SIGUSR1", true},
        {SIGUSR2, "SIGUSR2", true}, {SIGXCPU, "SIGXCPU", true}, {SIGPROF, "SIGPROF", true},
        {SIGRTMIN, "SIGRTMIN", true}, {SIGRTMAX, "SIGRTMAX", true},
    };
    for (const auto& c : cases) {
        ScopedTempDir dir;
        writeFile(dir.file("out.raw"), "earlier raw");
        writeFile(dir.file("out.raw.met"), "earlier sidecar");
        const int status = pendingFilesEndedBySignal(dir, c.sig, false);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        if (c.exact) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.name << " " << status;
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.raw", "out.raw.met"})) << c.name;
        EXPECT_EQ(readFile(dir.file("out.raw")), "earlier raw") << c.name;
        EXPECT_EQ(readFile(dir.file("out.raw.met")), "earlier sidecar") << c.name;
    }
}

namespace {

volatile int stopAtDepth = -1;   // never reached; keeps the recursion from being infinite to the compiler

// Recurses until the stack runs out.
int exhaustStack(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == stopAtDepth)
        return frame[0];
    return exhaustStack(depth + 1) + frame[0];
}

} // namespace

// A fault on an exhausted stack: its handler can run only on a stack of its own.
TEST(PendingFileTest, StackOverflowRemovesTheTemporaries)
{
    ScopedTempDir dir;
    pid_t pid = ::fork();
    if (pid == 0) {
        PendingFile raw(dir.file("out.raw"));
        if (!raw.create())
            ::_exit(3);
        ::_exit(exhaustStack(0));
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) << status;
#ifndef PROGRAMS_SANITIZED
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
#endif
    EXPECT_TRUE(dir.entries().empty());
}

// The same in a thread other than the main one, which has a stack of its own to exhaust: the
// handler runs there, on the alternate stack the thread's WorkerThread gave it.
TEST(PendingFileTest, StackOverflowInAWorkerThreadRemovesTheTemporaries)
{
    ScopedTempDir dir;
    pid_t pid = ::fork();
    if (pid == 0) {
        PendingFile raw(dir.file("out.raw"));
        if (!raw.create())
            ::_exit(3);
        std::thread worker([] {
            const signal_cleanup::WorkerThread signals;
            ::_exit(exhaustStack(0));
        });
        worker.join();
        ::_exit(4);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    // 3 and 4: exits of its own; a sanitizer's report after the handler ends the process with 1.
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) >= 3)) << status;
#ifndef PROGRAMS_SANITIZED
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
#endif
    EXPECT_TRUE(dir.entries().empty());
}

namespace {
volatile sig_atomic_t hangups = 0;
void countHangup(int) { hangups = hangups + 1; }
} // namespace

// A handler installed before, which returns, lets the interrupted code go on: it must find
// errno as it left it, though the clean-up's own calls failed (a temporary already gone).
TEST(PendingFileTest, SignalHandledOnLeavesErrnoAsItWas)
{
    ScopedTempDir dir;
    pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction own = {};
        own.sa_handler = &countHangup;
        sigemptyset(&own.sa_mask);
        ::sigaction(SIGHUP, &own, nullptr);
        PendingFile raw(dir.file("out.raw"));
        if (!raw.create() || ::unlink(raw.tempName().c_str()) != 0)
            ::_exit(3);
        errno = EDOM;
        ::raise(SIGHUP);
        const int after = errno;
        ::_exit(hangups == 1 && after == EDOM ? 0 : after == EDOM ? 5 : 6);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " (6: errno changed)";
}

TEST(PendingFileTest, IgnoredSignalStaysIgnoredAndHandlersAreRestoredAfterwards)
{
    ScopedTempDir dir;
    const int status = pendingFilesEndedBySignal(dir, SIGTERM, true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(dir.entries().empty());

    struct sigaction before = {}, during = {}, after = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    {
        PendingFile a(dir.file("a")), b(dir.file("b"));
        ASSERT_TRUE(a.create());
        ASSERT_TRUE(b.create());
        ASSERT_TRUE(a.commit());
        ASSERT_EQ(::sigaction(SIGTERM, nullptr, &during), 0);
        EXPECT_NE(during.sa_handler, before.sa_handler) << "no handler while b is pending";
    }
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

namespace {
volatile sig_atomic_t alarms = 0;
void countAlarm(int) { alarms = alarms + 1; }
} // namespace

// A handler of the program's own for a signal that need not end it (libFuzzer's SIGALRM) keeps
// it: the run goes on, and so does its temporary.
TEST(PendingFileTest, OwnHandlerOfANonFatalSignalKeepsTheTemporary)
{
    ScopedTempDir dir;
    struct sigaction own = {}, before = {};
    own.sa_handler = &countAlarm;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &own, &before), 0);
    {
        PendingFile f(dir.file("out.raw"));
        ASSERT_TRUE(f.create());
        ::raise(SIGALRM);
        EXPECT_EQ(alarms, 1);
        writeAll(f.fd(), "complete");
        EXPECT_TRUE(f.commit());
    }
    ::sigaction(SIGALRM, &before, nullptr);
    EXPECT_EQ(readFile(dir.file("out.raw")), "complete");
}

// A signal that arrives while two files are moved into place waits until both are there.
TEST(PendingFileTest, DeferredSignalArrivesAfterBothCommits)
{
    ScopedTempDir dir;
    writeFile(dir.file("out.raw"), "earlier raw");
    writeFile(dir.file("out.raw.met"), "earlier sidecar");
    pid_t pid = ::fork();
    if (pid == 0) {
        PendingFile raw(dir.file("out.raw")), sidecar(dir.file("out.raw.met"));
        if (!raw.create() || !sidecar.create() || ::write(raw.fd(), "new raw", 7) != 7 ||
            ::write(sidecar.fd(), "new sidecar", 11) != 11)
            ::_exit(3);
        {
            signal_cleanup::Deferred together;
            ::raise(SIGTERM);
            if (!raw.commit() || !sidecar.commit())
                ::_exit(4);
        }
        ::_exit(0);   // not reached: the held signal ends the process
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(readFile(dir.file("out.raw")), "new raw");
    EXPECT_EQ(readFile(dir.file("out.raw.met")), "new sidecar");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.raw", "out.raw.met"}));
}

namespace {

// A temporary `name` in `dir` as a run of out.raw left it: a file, or a private directory
// holding one; `held` keeps its lock on it for the object's life, as a live writer does.
class EarlierTemporary {
public:
    EarlierTemporary(const ScopedTempDir& dir, const std::string& name, bool directory, bool held)
        : path_(dir.file(name))
    {
        if (directory) {
            EXPECT_EQ(::mkdir(path_.c_str(), 0700), 0);
            writeFile(path_ + "/out.raw", "half a file");
        } else {
            writeFile(path_, "half a file");
        }
        fd_ = ::open(path_.c_str(), O_RDONLY);
        EXPECT_GE(fd_, 0);
        if (held) {
            EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        }
    }
    ~EarlierTemporary() { ::close(fd_); }
    EarlierTemporary(const EarlierTemporary&) = delete;
    EarlierTemporary& operator=(const EarlierTemporary&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

} // namespace

// Creating an output removes the temporaries of its target that no writer holds any more
// (the writer was killed: its lock went with it), whatever their age, and nothing else: not a
// live writer's, not another target's, not a name that only looks like one. It finds them by
// the fixed names temporaries take first, each looked up, also past free ones; a name drawn
// at random, which a writer takes only when every fixed one is in use, is left to the
// directory-wide clean-up of the batch recipes.
TEST(PendingFileTest, CreateRemovesTheTemporariesOfWritersThatAreGone)
{
    const struct {
        const char* name;
        bool directory;
        bool held;
        bool removed;
    } cases[] = {
        {".out.raw.tmp-00000000", false, false, true},
        {".out.raw.tmp-00000002", true, false, true},
        {".out.raw.tmp-00000015", false, false, true},
        {".out.raw.tmp-00000001", false, true, false},
        {".out.raw.tmp-00000004", true, true, false},
        {".out.raw.tmp-00000016", false, false, false},
        {".out.raw.tmp-abandon1", false, false, false},
        {".out.raw.met.tmp-00000003", false, false, false},
        {".out.raw.tmp-0000005", false, false, false},
        {".out.raw.tmp-000000051", false, false, false},
        {".out.raw.tmp-0000000-", false, false, false},
    };
    for (auto kind : {PendingFile::Kind::Beside, PendingFile::Kind::InPrivateDirectory}) {
        ScopedTempDir dir;
        std::vector<std::unique_ptr<EarlierTemporary>> earlier;
        for (const auto& c : cases)
            earlier.push_back(std::make_unique<EarlierTemporary>(dir, c.name, c.directory, c.held));
        PendingFile f(dir.file("out.raw"), kind);
        ASSERT_TRUE(f.create());
        for (const auto& c : cases) {
            // What the earlier writer left there, not the new temporary that may now take its name.
            const std::string file = dir.file(c.name) + (c.directory ? "/out.raw" : "");
            struct stat st;
            const bool left = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && readFile(file) == "half a file";
            EXPECT_EQ(left, !c.removed) << c.name;
        }
        // The first fixed name free once the abandoned ones are gone.
        EXPECT_EQ(f.tempName().rfind(dir.file(".out.raw.tmp-00000000"), 0), 0u) << f.tempName();
    }
}

// Two live writers of one target: neither takes the other's temporary for abandoned.
TEST(PendingFileTest, ConcurrentWritersOfOneTargetKeepTheirTemporaries)
{
    ScopedTempDir dir;
    PendingFile first(dir.file("out.hdf"), PendingFile::Kind::InPrivateDirectory);
    ASSERT_TRUE(first.create());
    writeAll(first.fd(), "first");
    PendingFile second(dir.file("out.hdf"), PendingFile::Kind::InPrivateDirectory);
    ASSERT_TRUE(second.create());
    writeAll(second.fd(), "second");
    EXPECT_NE(first.tempName(), second.tempName());
    ASSERT_TRUE(first.commit());
    EXPECT_EQ(readFile(dir.file("out.hdf")), "first");
    ASSERT_TRUE(second.commit());
    EXPECT_EQ(readFile(dir.file("out.hdf")), "second");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.hdf"});
}

// The private directory holds a file of the target's own name, and goes with the commit.
TEST(PendingFileTest, PrivateDirectoryHoldsTheTargetsNameAndGoesAway)
{
    ScopedTempDir dir;
    writeFile(dir.file("out.hdf"), "earlier");
    {
        PendingFile f(dir.file("out.hdf"), PendingFile::Kind::InPrivateDirectory);
        ASSERT_TRUE(f.create());
        EXPECT_EQ(f.tempName().rfind(dir.path() + "/.out.hdf.tmp-", 0), 0u) << f.tempName();
        EXPECT_EQ(f.tempName().substr(f.tempName().size() - 8), "/out.hdf");
        struct stat st;
        ASSERT_EQ(::fstat(f.directory(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        writeAll(f.fd(), "new");
        ASSERT_TRUE(f.commit());
    }
    EXPECT_EQ(readFile(dir.file("out.hdf")), "new");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.hdf"});
    {
        PendingFile f(dir.file("out.hdf"), PendingFile::Kind::InPrivateDirectory);
        ASSERT_TRUE(f.create());
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.hdf"});
    EXPECT_EQ(readFile(dir.file("out.hdf")), "new");
}
