// Runs a program under a seccomp filter that refuses pidfd_open with EPERM, as older container runtimes
// do: no-pidfd PROGRAM [ARGUMENT…]. What the program starts inherits the filter.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

int main(int count, char** arguments) {
    if (count < 2) {
        std::fprintf(stderr, "usage: no-pidfd PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "no-pidfd: %s\n", std::strerror(errno));
        return 1;
    }
    ::execv(arguments[1], arguments + 1);
    std::fprintf(stderr, "no-pidfd: %s: %s\n", arguments[1], std::strerror(errno));
    return 127;
}
