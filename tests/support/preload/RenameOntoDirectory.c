/* Preloaded into the tool by tests that need a commit to fail the way a real
 * one can: just before an output is renamed onto the name given in
 * KAVRU_TEST_RENAME_ONTO_DIRECTORY (compared by its last component), a
 * non-empty directory takes that name, so the system's rename refuses. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void OccupyIfBlocked(int directory, const char* to) {
    const char* blocked = getenv("KAVRU_TEST_RENAME_ONTO_DIRECTORY");
    if (blocked == NULL || to == NULL) {
        return;
    }
    const char* slash = strrchr(to, '/');
    if (strcmp(slash != NULL ? slash + 1 : to, blocked) != 0) {
        return;
    }
    mkdirat(directory, to, 0755);
    char occupant[4096];
    snprintf(occupant, sizeof occupant, "%s/occupant", to);
    const int fd = openat(directory, occupant, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) {
        close(fd);
    }
}

int rename(const char* from, const char* to) {
    OccupyIfBlocked(AT_FDCWD, to);
    int (*next)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    OccupyIfBlocked(toDir, to);
    int (*next)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    OccupyIfBlocked(toDir, to);
    int (*next)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return next(fromDir, from, toDir, to, flags);
}
