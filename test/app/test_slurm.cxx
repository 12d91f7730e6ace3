// The example array job of examples/slurm on a real, single-node Slurm
// started for the test (loopback address only, configuration and state in a
// temporary folder, no authentication daemon, no cgroup filesystem needed):
// four tasks of two events each, merged, give the frames of one process
// running all eight events, bit for bit.
#include "TestHelpers.h"

#include "Tarvel/Gen/Npz.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace Tarvel;
using tarvel_test::TempDir;
using clock_type = std::chrono::steady_clock;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program's path, "" when it is on neither the PATH nor in /usr/sbin.
std::string find_program(const std::string& name)
{
    std::string dirs = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":/usr/sbin:/sbin";
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    }
    return "";
}

// A free TCP port on 127.0.0.1 (the kernel's choice, released for the daemon to take).
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Standard output of a shell command and its exit status.
std::pair<int, std::string> shell(const std::string& command)
{
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A daemon run in the foreground, its output in log; stopped by its pid when
// the guard goes, however the test ends (and by the kernel if the test dies).
class Daemon {
public:
    Daemon(std::vector<std::string> args, const std::string& log)
    {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::freopen(log.c_str(), "w", stdout);
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        const auto deadline = clock_type::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (clock_type::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

// Polls until done() or the time is up; false when it is up.
template <typename Fn>
bool wait_for(Fn done, std::chrono::seconds limit)
{
    const auto deadline = clock_type::now() + limit;
    while (!done()) {
        if (clock_type::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The small kept job of data/, with eight fluctuated events numbered by event.
std::string job_text()
{
    return std::string("local base = import '") + TARVEL_TEST_DATA_DIR + R"(/reference_job.jsonnet';
local rng = { type: 'Random', name: 'rng', data: {} };
local edit(c) =
  if c.type == 'TrackDepos' then c + { data+: { nevents: 8 } }
  else if c.type == 'Drifter' then c + { data+: { fluctuate: true, rng: 'Random:rng' } }
  else if c.type == 'DuvIdorivDepoTransform' then
    c + { data+: { frame_idents: 'event', fluctuate: true, rng: 'Random:rng', deviates: 'per-event' } }
  else c;
base + { components: [base.components[0], rng] + [edit(c) for c in base.components[1:]] }
)";
}

TEST(Slurm, ArrayJobShardsMergeIntoOneRun)
{
    const auto start = clock_type::now();
    const std::string slurmctld = find_program("slurmctld"), slurmd = find_program("slurmd");
    const std::string sbatch = find_program("sbatch"), squeue = find_program("squeue"), sinfo = find_program("sinfo");
    if (slurmctld.empty() || slurmd.empty() || sbatch.empty() || squeue.empty() || sinfo.empty()) {
        GTEST_SKIP() << "Slurm is not installed (slurmctld, slurmd, sbatch, squeue, sinfo; Debian package "
                        "slurm-wlm, installed by scripts/bootstrap)";
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a single-node Slurm needs root to run slurmd";

    TempDir dir;
    const std::string d = dir.path();
    fs::create_directories(d + "/state");
    fs::create_directories(d + "/spool");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string conf = d + "/slurm.conf";
    std::ofstream(conf) << "ClusterName=tarveltest\n"
                        << "SlurmctldHost=" << host << "(127.0.0.1)\n"
                        << "SlurmctldPort=" << free_port() << "\nSlurmdPort=" << free_port() << "\n"
                        << "AuthType=auth/none\nCredType=cred/none\nSlurmUser=root\nSlurmdUser=root\n"
                        << "StateSaveLocation=" << d << "/state\nSlurmdSpoolDir=" << d << "/spool\n"
                        << "SlurmctldPidFile=" << d << "/slurmctld.pid\nSlurmdPidFile=" << d << "/slurmd.pid\n"
                        << "ProctrackType=proctrack/pgid\nTaskPlugin=task/none\nSwitchType=switch/none\n"
                        << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\nSchedulerType=sched/builtin\n"
                        << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                        << "MpiDefault=none\nReturnToService=2\n"
                        << "NodeName=" << host << " NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN\n"
                        << "PartitionName=test Nodes=" << host << " Default=YES MaxTime=INFINITE State=UP\n";
    // Nothing here tracks or confines by cgroup (proctrack/pgid, task/none), yet
    // slurmd sets up a cgroup plugin all the same, and the one it detects by
    // itself fails where no cgroup filesystem is mounted (a bare container or
    // chroot) or on a mix of v1 and v2. The v1 plugin touches no hierarchy
    // until something asks it to, so it starts on every machine.
    std::ofstream(d + "/cgroup.conf") << "CgroupPlugin=cgroup/v1\n";
    ::setenv("SLURM_CONF", conf.c_str(), 1);
    // The tasks start at once and all write the response cache: it must take that.
    ::setenv("TARVEL_RESPONSE_CACHE", (d + "/responses").c_str(), 1);

    const Daemon controller({slurmctld, "-D", "-i", "-f", conf}, d + "/slurmctld.log");
    const Daemon node({slurmd, "-D", "-f", conf}, d + "/slurmd.log");
    const bool idle = wait_for([&] { return shell(sinfo + " -h -o %T").second == "idle\n"; }, std::chrono::seconds(30));
    ASSERT_TRUE(idle) << "the node did not come up:\n" << slurp(d + "/slurmctld.log") << slurp(d + "/slurmd.log");

    std::ofstream(d + "/job.jsonnet") << job_text();
    const std::string env = "--export=ALL,JOB=" + d + "/job.jsonnet,EVENTS_PER_TASK=2,OUTPUT=" + d +
                            "/shards,TARVEL=" + TARVEL_APP_EXECUTABLE;
    const auto [submitted, id_text] = shell(sbatch + " --parsable --array=0-3 --cpus-per-task=1 -o " + d +
                                            "/task_%a.log " + env + " " + TARVEL_SLURM_SCRIPT);
    ASSERT_EQ(submitted, 0) << id_text;
    const std::string id = id_text.substr(0, id_text.find_first_of(";\n"));
    // A deadline against a hung job, not a speed test: under the sanitizers, beside
    // the rest of the suite on two cores, the four tasks take minutes.
    const bool finished = wait_for([&] { return shell(squeue + " -h -j " + id).second.empty(); },
                                   std::chrono::seconds(600));
    std::string logs;
    for (int task = 0; task < 4; ++task) logs += slurp(d + "/task_" + std::to_string(task) + ".log");
    if (!finished) shell(find_program("scancel") + " " + id);
    ASSERT_TRUE(finished) << "the array job did not finish in time:\n" << logs;

    std::vector<std::string> shards;
    for (int task = 0; task < 4; ++task) {
        char name[64];
        std::snprintf(name, sizeof name, "/shards/shard_%05d/frames.npz", task);
        shards.push_back(d + name);
        ASSERT_TRUE(fs::exists(shards.back())) << shards.back() << "\n" << logs;
    }
    std::string merge = std::string(TARVEL_APP_EXECUTABLE) + " merge " + d + "/merged.npz";
    for (const auto& s : shards) merge += " " + s;
    const auto [merged, merge_out] = shell(merge);
    ASSERT_EQ(merged, 0) << merge_out;
    const auto [whole, whole_out] = shell(std::string(TARVEL_APP_EXECUTABLE) + " -c " + d +
                                          "/job.jsonnet -t 1 --diagnostics none -o " + d + "/whole");
    ASSERT_EQ(whole, 0) << whole_out;

    Npz::Reader got(d + "/merged.npz"), want(d + "/whole/frames.npz");
    ASSERT_EQ(got.names(), want.names());
    EXPECT_TRUE(want.has("frame_7"));
    for (const auto& name : want.names()) {
        if (name == "metadata") continue;
        EXPECT_TRUE(got.read(name).bytes == want.read(name).bytes) << name;
    }
    EXPECT_TRUE(controller.running() && node.running()) << "a daemon died during the test";
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::cout << "Slurm test: " << seconds << " s wall time" << std::endl;
}

}  // namespace
