#include "abc_equiv.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "test_files.h"

namespace {

const char* const k_abc_program = "berkeley-abc";

// ABC splits its command line on blanks and the shell sees the whole string,
// so only plain path characters are accepted rather than quoted.
bool is_plain_path(const std::string& path)
{
    if (path.empty()) return false;
    for (char c : path) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                  c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

const char* abc_verdict_name(ABC_VERDICT verdict)
{
    switch (verdict) {
    case ABC_VERDICT::EQUIVALENT: return "equivalent";
    case ABC_VERDICT::NOT_EQUIVALENT: return "not equivalent";
    case ABC_VERDICT::UNDECIDED: break;
    }
    return "could not decide";
}

bool abc_is_available()
{
    return run_command(std::string("command -v ") + k_abc_program + " 2>&1").status == 0;
}

namespace {

// One ABC process serves the checks of a test program in turn. Started anew
// for each check, through a shell and a timer, a check cost three new
// processes and ABC's own start, which took more than most checks did.
// ABC reads its commands from a socket, so that a write to one that died
// fails instead of raising a signal; after each command it echoes a line
// of its own, which ends that command's text.
class ABC_SESSION
{
public:
    ABC_SESSION() = default;
    ABC_SESSION(const ABC_SESSION&) = delete;
    ABC_SESSION& operator=(const ABC_SESSION&) = delete;
    ~ABC_SESSION() { stop(false); }

    // The command's text. A run ABC did not finish by the deadline is
    // killed and gives what it printed, which names no verdict.
    std::string run(const std::string& command, int deadline_s)
    {
        if (m_owner != getpid()) forget();  // a forked child starts its own
        // ABC reads files relative to the folder it started in.
        if (m_pid >= 0 && working_folder() != m_folder) stop(false);
        if (m_pid < 0 && !start()) return "cannot start " + std::string(k_abc_program);
        const std::string done = "morv-abc-done-" + std::to_string(++m_serial);
        const std::string lines = command + "\necho " + done + "\n";
        if (send(m_socket, lines.data(), lines.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(lines.size())) {
            stop(true);
            return "cannot write to " + std::string(k_abc_program);
        }
        return read_until("\n" + done, deadline_s);
    }

private:
    bool start()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
        char* argv[] = {const_cast<char*>(k_abc_program), nullptr};
        std::vector<std::string> env_text = abc_environment();
        std::vector<char*> env;
        for (std::string& line : env_text) env.push_back(line.data());
        env.push_back(nullptr);
        const int failed = posix_spawnp(&m_pid, k_abc_program, &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (failed != 0) {
            close(ends[0]);
            m_pid = -1;
            return false;
        }
        m_socket = ends[0];
        m_owner = getpid();
        m_folder = working_folder();
        return true;
    }

    std::string read_until(const std::string& end, int deadline_s)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_s);
        for (;;) {
            const size_t at = text.find(end);
            if (at != std::string::npos) return text.substr(0, at + 1);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{m_socket, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) break;
            char buffer[4096];
            const ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        stop(true);
        return text;
    }

    void stop(bool kill_it)
    {
        if (m_pid < 0 || m_owner != getpid()) return forget();
        if (kill_it) kill(m_pid, SIGKILL);
        close(m_socket);  // without kill, ABC reads the end of its commands and quits
        waitpid(m_pid, nullptr, 0);
        forget();
    }

    void forget()
    {
        if (m_socket >= 0 && m_owner != getpid()) close(m_socket);
        m_pid = -1;
        m_socket = -1;
        m_owner = getpid();
    }

    // This environment, with the clock of abc_clock.cpp preloaded when it
    // was built.
    static std::vector<std::string> abc_environment()
    {
        std::vector<std::string> env;
        std::string preload = MORV_ABC_CLOCK;
        if (access(preload.c_str(), R_OK) != 0) preload.clear();
        for (char** line = environ; *line != nullptr; ++line) {
            const std::string text = *line;
            if (!preload.empty() && text.rfind("LD_PRELOAD=", 0) == 0) preload.append(":").append(text, 11);
            else env.push_back(text);
        }
        if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
        return env;
    }

    static std::string working_folder()
    {
        char path[PATH_MAX];
        return getcwd(path, sizeof path) != nullptr ? path : "";
    }

    pid_t m_pid = -1;
    pid_t m_owner = -1;
    int m_socket = -1;
    std::string m_folder;
    unsigned m_serial = 0;
};

// ABC's own limit is approximate (dsec can overrun it by minutes), so the
// session bounds each run from outside too.
std::string run_abc(const std::string& command, int time_limit_s)
{
    static ABC_SESSION s_session;
    static std::mutex s_mutex;
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_session.run(command, time_limit_s + 30);
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// ABC's command line splits on blanks and reads its own separators: such
// names are refused, with the reason, rather than checked wrongly.
bool refuses_paths(const std::string& a, const std::string& b, ABC_RESULT& result)
{
    if (is_plain_path(a) && is_plain_path(b)) return false;
    result.m_output = "file names with blanks or special characters are not passed to ABC: '" + a + "', '" + b + "'";
    return true;
}

}  // namespace

namespace {

ABC_RESULT run_check(const std::string& command, const std::string& a, const std::string& b, int time_limit_s)
{
    ABC_RESULT result;
    result.m_command = command + " -T " + std::to_string(time_limit_s) + " " + a + " " + b;
    result.m_output = run_abc(result.m_command, time_limit_s);
    // The negative verdict is checked first: its text contains the positive one
    // in another case, and any failure line must win over a stray success line.
    if (contains(result.m_output, "NOT EQUIVALENT") || contains(result.m_output, "Verification failed"))
        result.m_verdict = ABC_VERDICT::NOT_EQUIVALENT;
    else if (contains(result.m_output, "Networks are equivalent")) result.m_verdict = ABC_VERDICT::EQUIVALENT;
    return result;
}

// A decided verdict, kept by the check and the whole text of both files: a
// test program proves the same pair again where compiles that differ only in
// what a netlist file does not show (placement, locks, effort) write the
// same output, and ABC took as long each time. A verdict ABC left undecided
// (its time limit, an unreadable file) is asked again.
ABC_RESULT proved_once(const char* check, const std::string& a, const std::string& b,
                       const std::function<ABC_RESULT()>& prove)
{
    static std::map<std::tuple<std::string, std::string, std::string>, ABC_RESULT> s_verdicts;
    static std::mutex s_mutex;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(a, ec) || !std::filesystem::is_regular_file(b, ec)) return prove();
    auto key = std::make_tuple(std::string(check), slurp(a), slurp(b));
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        const auto found = s_verdicts.find(key);
        if (found != s_verdicts.end()) {
            ABC_RESULT again = found->second;
            again.m_command += " (the texts of " + a + " and " + b + ")";
            return again;
        }
    }
    ABC_RESULT result = prove();
    if (result.m_verdict == ABC_VERDICT::UNDECIDED) return result;
    std::lock_guard<std::mutex> lock(s_mutex);
    s_verdicts.emplace(std::move(key), result);
    return result;
}

ABC_RESULT check_equivalence(const std::string& a, const std::string& b, bool sequential, int time_limit_s)
{
    ABC_RESULT result;
    if (refuses_paths(a, b, result)) return result;
    result = run_check(sequential ? "dsec" : "cec", a, b, time_limit_s);
    if (!sequential || result.m_verdict != ABC_VERDICT::UNDECIDED) return result;
    // dsec falls back to a combinational check when one side has no
    // registers left, which then refuses the pair for their different
    // register counts; a sequential miter proved by dprove decides it.
    if (contains(result.m_output, "The network has no latches")) return abc_check_by_miter(a, b, time_limit_s);
    // dsec's own forward retiming can leave the miter of a retimed netlist
    // unsolved where plain induction proves it at once.
    ABC_RESULT plain = run_check("dsec -r", a, b, time_limit_s);
    if (plain.m_verdict == ABC_VERDICT::UNDECIDED) plain.m_output = result.m_output + "\n" + plain.m_output;
    return plain;
}

ABC_RESULT prove_by_miter(const std::string& a, const std::string& b, int time_limit_s)
{
    ABC_RESULT result;
    if (refuses_paths(a, b, result)) return result;
    result.m_command = "miter " + a + " " + b + "; dprove -T " + std::to_string(time_limit_s) + " ";
    result.m_output = run_abc(result.m_command, time_limit_s);
    if (contains(result.m_output, "Networks are not equivalent") || contains(result.m_output, "was asserted"))
        result.m_verdict = ABC_VERDICT::NOT_EQUIVALENT;
    else if (contains(result.m_output, "Networks are equivalent") || contains(result.m_output, "UNSATISFIABLE"))
        result.m_verdict = ABC_VERDICT::EQUIVALENT;
    return result;
}

}  // namespace

ABC_RESULT abc_check_equivalence(const std::string& a, const std::string& b, bool sequential, int time_limit_s)
{
    return proved_once(sequential ? "dsec" : "cec", a, b,
                       [&] { return check_equivalence(a, b, sequential, time_limit_s); });
}

ABC_RESULT abc_check_by_miter(const std::string& a, const std::string& b, int time_limit_s)
{
    return proved_once("miter", a, b, [&] { return prove_by_miter(a, b, time_limit_s); });
}
