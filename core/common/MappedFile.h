// A regular file mapped read-only, so a finished output can be read where its
// bytes already are instead of being copied through a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class MappedFile {
public:
    // Mapped() is false when `path` cannot be opened, is not a regular file,
    // is empty or cannot be mapped; a caller then reads it through a stream,
    // which reports why.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Mapped() const { return bytes != nullptr; }
    const uint8_t* data() const { return bytes; }
    size_t size() const { return length; }

private:
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};
