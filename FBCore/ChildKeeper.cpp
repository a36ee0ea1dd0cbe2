#include "ChildKeeper.hpp"

#include "ChildCgroup.hpp"
#include "ChildDescriptors.hpp"
#include "ChildStart.hpp"
#include "Values.hpp"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

namespace fb::ChildKeeper {

namespace {

/// Where the folders made for this process's children begin their names, before the mark.
constexpr const char* folderStart = "/tmp/fernbright-";

/// Told this process's mark on its first line, with the folder of the children's cgroups where they have
/// them, then "+ <leader>" and "- <leader>" as groups begin and end; its input ends when this process has
/// ended.
const std::string script = std::string(R"(trap '' HUP INT QUIT TERM
read -r mark cgroups || exit 0
trap '/bin/rm -rf -- )") + folderStart +
                           R"("$mark"-*' EXIT
groups=" "
while read -r change leader; do
  case "$change" in
    +) groups="$groups$leader ";;
    -) case "$groups" in *" $leader "*) groups="${groups%% $leader *} ${groups#* $leader }";; esac;;
  esac
done
marked() {
  for file in $(/bin/grep -lsz -- "^FERN_BRIGHT_KEEPER_MARK=$mark/" /proc/[0-9]*/environ); do
    pid=${file#/proc/}; echo "${pid%/environ}"
  done
}
# Hundredths of a second since boot, read without starting a program.
now() { read -r up rest </proc/uptime; now=${up%.*}${up#*.}; }
# The children's cgroups: what is in one is found there, whatever it did to its environment.
held() {
  [ -n "$cgroups" ] || return 1
  for cgroup in "$cgroups"/fernbright-"$mark"-*/; do
    [ -f "${cgroup}cgroup.procs" ] && echo "$cgroup"
  done
}
# A cgroup is removed once the killed have left it, the cgroups made below it first.
removed() {
  for inner in "$1"*/; do [ -d "$inner" ] && removed "$inner"; done
  /bin/rmdir "$1" 2>/dev/null
}
# What the children's cgroups hold is killed whole at once, also what it forks meanwhile, as the kernel kills
# what their namespaces hold.
for cgroup in $(held); do echo 1 >"${cgroup}cgroup.kill"; done 2>/dev/null
for leader in $groups; do kill -s TERM -- "-$leader" 2>/dev/null; done
asked=" "
now; until=$((now + 200))
while [ "$now" -lt "$until" ]; do
  left=$(marked)
  for pid in $left; do
    # Many found (a fork bomb): the grace still ends in time.
    now; [ "$now" -lt "$until" ] || break
    case "$asked" in *" $pid "*) continue;; esac
    asked="$asked$pid "
    # The groups' own members were asked with them.
    read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
    set -- ${stat##*) }
    case "$groups" in *" $3 "*) continue;; esac
    kill -s TERM "$pid" 2>/dev/null
  done
  alive=
  for leader in $groups; do kill -s 0 -- "-$leader" 2>/dev/null && alive=1; done
  [ -n "$alive$left" ] || break
  /bin/sleep 0.1; now
done
# The children of the processes named, from their threads' lists.
childrenOf() {
  for parent in "$@"; do
    for list in /proc/"$parent"/task/*/children; do
      kids=
      read -r kids 2>/dev/null <"$list"
      echo $kids
    done
  done
}
# Stopped, what is found starts nothing more: once two looks in a row find nothing new, all is found (one in
# the middle of its exec shows no environment yet). The children of the stopped are looked at too, once each
# is stopped: a fork under way when the signal came is undone, so none comes later.
stopped=" "
started=
fresh=
round=0
quiet=0
while [ "$round" -lt 20 ] && [ "$quiet" -lt 2 ]; do
  round=$((round + 1))
  for leader in $groups; do kill -s STOP -- "-$leader" 2>/dev/null; done
  new=
  for pid in $(marked) $(childrenOf $fresh); do
    case "$stopped" in *" $pid "*) continue;; esac
    # Its start time tells it from a later owner of its id.
    read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
    set -- ${stat##*) }
    kill -s STOP "$pid" 2>/dev/null || continue
    stopped="$stopped$pid "
    started="$started $pid:${20}"
    new="$new $pid"
  done
  fresh=$new
  if [ -n "$new" ]; then quiet=0; else quiet=$((quiet + 1)); fi
done
for leader in $groups; do kill -s KILL -- "-$leader" 2>/dev/null; done
# What was stopped, whatever its state now (a tracee waits in "t" for its stopped tracer), but only while its
# id still names it.
for found in $started; do
  pid=${found%%:*}
  read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
  set -- ${stat##*) }
  [ "${20}" = "${found#*:}" ] && kill -s KILL "$pid" 2>/dev/null
done
for cgroup in $(held); do
  tries=0
  until removed "$cgroup" || [ "$tries" -ge 50 ]; do tries=$((tries + 1)); /bin/sleep 0.1; done
done
)";

struct Keeper {
    std::mutex mutex;
    const std::string mark = UUID::random().string();
    bool tried = false;
    /// Never ended from here: it is meant to outlive this process.
    pid_t shell = -1;
    /// This end of the shell's input, a socket (written without SIGPIPE); never closed, so that it ends
    /// when this process does.
    int input = -1;

    void start() {
        tried = true;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        int theirs = aboveStandard(ends[1]), ours = aboveStandard(ends[0]), null = openNull();
        std::string program = "/bin/sh", option = "-c", text = script;
        char* argv[] = {program.data(), option.data(), text.data(), nullptr};
        char* envp[] = {nullptr};
        ChildStart request;
        request.path = program.c_str();
        request.argv = argv;
        request.envp = envp;
        request.input = theirs;
        request.output = request.errors = null;
        // Out of this process's group, so that a signal to the group does not end it first.
        request.newSession = true;
        ChildStarted started = theirs >= 0 && ours >= 0 && null >= 0 ? startChild(request) : ChildStarted{};
        for (int fd : {theirs, null})
            if (fd >= 0) ::close(fd);
        if (started.pid < 0) {
            // Children are killed with this process instead; what left them is the next engine's.
            if (ours >= 0) ::close(ours);
            return;
        }
        shell = started.pid;
        input = ours;
        const auto& cgroups = ChildCgroup::home();
        tell(cgroups ? mark + " " + cgroups->string() : mark);
    }

    /// Whether the shell still runs; once it has ended, it is reaped.
    bool running() {
        if (shell <= 0) return false;
        siginfo_t info{};
        bool looked = ::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
        if (looked && info.si_pid == 0) return true;
        if (looked) reapChild(shell);
        shell = -1;
        return false;
    }

    /// A keeper that stops reading never holds up a start: a line that does not fit is dropped.
    void tell(const std::string& line) const {
        if (input < 0) return;
        std::string text = line + "\n";
        [[maybe_unused]] auto told = ::send(input, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
};

Keeper& keeper() {
    static auto* shared = new Keeper; // never destroyed, so nothing ends the keeper at exit
    return *shared;
}

} // namespace

std::string newMark() {
    Keeper& shared = keeper();
    std::lock_guard guard(shared.mutex);
    if (!shared.tried) shared.start();
    return shared.mark + "/" + UUID::random().string();
}

std::string folderPrefix() {
    Keeper& shared = keeper();
    std::lock_guard guard(shared.mutex);
    if (!shared.tried) shared.start();
    return folderStart + shared.mark + "-";
}

bool watching() {
    Keeper& shared = keeper();
    std::lock_guard guard(shared.mutex);
    return shared.running();
}

void keep(pid_t leader) {
    Keeper& shared = keeper();
    std::lock_guard guard(shared.mutex);
    shared.tell("+ " + std::to_string(leader));
}

void release(pid_t leader) {
    Keeper& shared = keeper();
    std::lock_guard guard(shared.mutex);
    shared.tell("- " + std::to_string(leader));
}

} // namespace fb::ChildKeeper
