#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MappedFile::MappedFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) <= SIZE_MAX) {
        // Populated up front: the file was just written, its pages are in
        // the cache, and one call maps them all instead of a fault per few.
        void* mapped = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            bytes = static_cast<const uint8_t*>(mapped);
            length = static_cast<size_t>(info.st_size);
        }
    }
    close(fd);
}

MappedFile::~MappedFile() {
    if (bytes != nullptr) {
        munmap(const_cast<uint8_t*>(bytes), length);
    }
}
