/* A process (and every program it starts) on whose file systems no unnamed
 * file can be opened: open and openat with O_TMPFILE fail with EOPNOTSUPP, as
 * on a file system that has none, so that the outputs' other way is tested on
 * any machine. A seccomp filter, inherited across fork and exec; C and C++
 * alike. */
#ifndef CEL_TESTS_SUPPORT_NO_UNNAMED_FILES_H
#define CEL_TESTS_SUPPORT_NO_UNNAMED_FILES_H

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#if defined(__x86_64__)
#define CEL_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define CEL_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

/* The flag that makes an open an unnamed file's (O_TMPFILE less O_DIRECTORY). */
#define CEL_TMPFILE_BIT (O_TMPFILE & ~O_DIRECTORY)

/* 0 once the filter is in place; -1 (errno set) when it could not be. */
static inline int RefuseUnnamedFiles(void) {
#ifdef CEL_AUDIT_ARCH
  /* the low word of an argument (little-endian machines, the only ones above) */
#define CEL_ARG_LOW(n) (offsetof(struct seccomp_data, args) + (n) * sizeof(__u64))
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CEL_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      /* openat2's flags are in memory the filter can't read: it is not there */
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, CEL_ARG_LOW(2)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CEL_TMPFILE_BIT, 3, 4),
#ifdef __NR_open
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, CEL_ARG_LOW(1)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CEL_TMPFILE_BIT, 0, 1),
#else
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
#endif
      /* an unnamed file asked for */
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
#undef CEL_ARG_LOW
  struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0 ? 0 : -1;
#else
  errno = ENOSYS;
  return -1;
#endif
}

#endif
