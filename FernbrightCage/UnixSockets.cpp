/*
 * Builds one filter that allows every call by default, adds a rule for each call to refuse, and
 * loads it last. Each libseccomp result goes through check, so a failed step throws before
 * anything is in force. The unique_ptr frees the filter on every path, and the kernel keeps its
 * own copy once it is loaded.
 */
#include "FernbrightCage/UnixSockets.hpp"

#include <seccomp.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace fb {
namespace {

// libseccomp returns a negative errno, so the sign is flipped: -22 is thrown as error 22.
void check(int result, const char* what) {
    if (result < 0) throw std::system_error(-result, std::system_category(), what);
}

} // namespace

void forbidUnixSocketsAndPipes() {
    std::unique_ptr<void, decltype(&seccomp_release)> filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    if (!filter) throw std::system_error(ENOMEM, std::system_category(), "seccomp_init");
    // Spelled out: SCMP_A0 leaves datum_b to a missing initialiser, which clang's -Wextra refuses.
    const scmp_arg_cmp unixDomain{.arg = 0, .op = SCMP_CMP_EQ, .datum_a = AF_UNIX, .datum_b = 0};
    check(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1, unixDomain),
          "seccomp_rule_add");
    // A pipe or socket file planted in the worktree would hold every git that opens it there.
    for (std::uint64_t type : {std::uint64_t{S_IFIFO}, std::uint64_t{S_IFSOCK}}) {
        // The mask drops the permission bits before comparing: mode 0010644 masked with S_IFMT
        // gives S_IFIFO and is refused, while a regular file's 0100644 passes.
        const scmp_arg_cmp mknodType{.arg = 1, .op = SCMP_CMP_MASKED_EQ, .datum_a = S_IFMT, .datum_b = type};
        // mknodat takes a directory descriptor first, which moves the mode to argument 2.
        const scmp_arg_cmp mknodatType{
            .arg = 2, .op = SCMP_CMP_MASKED_EQ, .datum_a = S_IFMT, .datum_b = type};
        check(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(mknod), 1, mknodType),
              "seccomp_rule_add");
        check(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(mknodat), 1, mknodatType),
              "seccomp_rule_add");
    }
    for (int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
        check(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), call, 0), "seccomp_rule_add");
    check(seccomp_load(filter.get()), "seccomp_load");
}

} // namespace fb
