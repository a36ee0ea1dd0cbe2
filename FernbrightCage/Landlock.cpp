/*
 * Builds a Landlock ruleset to suit the ABI the running kernel reports and puts the process under
 * it. A right declared in the ruleset is refused everywhere until a rule grants it, so
 * restrictWithLandlock first declares the writes, TCP connects and abstract sockets it governs,
 * then adds a rule for each path and port, and enforces the set last. Ruleset calls the kernel
 * refuses end in an exception.
 */
#include "FernbrightCage/Landlock.hpp"

#include <linux/landlock.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fb {
namespace {

// Debian 12's kernel headers stop at ABI 2; the later rights and the network rule are fixed by the kernel
// ABI.
constexpr std::uint64_t truncate = 1ULL << 14;    // LANDLOCK_ACCESS_FS_TRUNCATE, ABI 3
constexpr std::uint64_t connectTCP = 1ULL << 1;   // LANDLOCK_ACCESS_NET_CONNECT_TCP, ABI 4
constexpr int netPortRule = 2;                    // LANDLOCK_RULE_NET_PORT, ABI 4
constexpr std::uint64_t abstractUnix = 1ULL << 0; // LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET, ABI 6

// The kernel reads this by position, so the field order is fixed; older ABIs are handed only the
// leading fields.
struct RulesetAttributes {
    std::uint64_t handledFS;
    std::uint64_t handledNet;
    std::uint64_t scoped;
};

struct PortRule {
    std::uint64_t allowed;
    std::uint64_t port;
} __attribute__((packed));

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Reads errno, so it must come straight after the failing call, before anything else can change
// it.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::system_category(), what);
}

// The descriptor only names the place for the kernel: O_PATH asks for no read access, and it can
// be closed once the rule is added.
void addPathRule(int ruleset, const std::string& path, std::uint64_t allowed) {
    Descriptor target(::open(path.c_str(), O_PATH | O_CLOEXEC));
    // Without a rule, writes here stay refused unless a folder above was granted.
    if (target.fd < 0) return; // what is not there needs no rule
    landlock_path_beneath_attr rule{allowed, target.fd};
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
        fail("landlock_add_rule");
}

} // namespace

int restrictWithLandlock(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                         const std::vector<int>& ports) {
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    // The version query gives -1 where Landlock is missing or disabled.
    if (abi < 1) return 0;

    // Reading and executing are not declared, so they stay unrestricted.
    std::uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    // From ABI 2 on, moving or linking files between folders needs this right; a kernel refuses
    // rights it does not know.
    if (abi >= 2) writes |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) writes |= truncate;
    RulesetAttributes attributes{writes, abi >= 4 ? connectTCP : 0, abi >= 6 ? abstractUnix : 0};
    // 8 bytes up to ABI 3, 16 for ABI 4 and 5, 24 from ABI 6.
    std::size_t size = abi >= 6   ? sizeof(RulesetAttributes)
                       : abi >= 4 ? 2 * sizeof(std::uint64_t)
                                  : sizeof(std::uint64_t);
    Descriptor ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
    if (ruleset.fd < 0) fail("landlock_create_ruleset");

    // Handled but never granted: no named pipe or socket file anywhere, which a git would wait on.
    for (const auto& folder : folders)
        addPathRule(ruleset.fd, folder,
                    writes & ~std::uint64_t{LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO});
    // A single file: written in place, never replaced, removed or given a neighbour.
    for (const auto& file : files)
        addPathRule(ruleset.fd, file, LANDLOCK_ACCESS_FS_WRITE_FILE | (abi >= 3 ? truncate : 0));
    // With no ports, connects are still declared above, so each one is refused.
    if (abi >= 4)
        for (int port : ports) {
            PortRule rule{connectTCP, static_cast<std::uint64_t>(port)};
            if (::syscall(SYS_landlock_add_rule, ruleset.fd, netPortRule, &rule, 0) != 0)
                fail("landlock_add_rule");
        }

    // Without privileges, the kernel accepts the next call only once this is set.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("prctl");
    if (::syscall(SYS_landlock_restrict_self, ruleset.fd, 0) != 0) fail("landlock_restrict_self");
    return static_cast<int>(abi);
}

} // namespace fb
