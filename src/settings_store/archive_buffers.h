#pragma once

// Large buffers and the growing output text of the archive writers (internal to the archive store).

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace merevane::archive_detail {

// Memory for the few big buffers of an update (the file as read, its parsed nodes, the new file, the page).
// On Linux they are mapped with transparent huge pages: touching 200 MB page by page costs more than all
// the JSON work on a virtual machine. Pages never touched cost nothing, so capacities may be generous.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
#ifdef Q_OS_LINUX
        void* mapped = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped != MAP_FAILED) {
            ::madvise(mapped, capacity_, MADV_HUGEPAGE);
            data_ = static_cast<char*>(mapped);
            mapped_ = true;
            return;
        }
#endif
        data_ = static_cast<char*>(std::malloc(capacity_));
        if (data_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    LargeBuffer(LargeBuffer&& other) noexcept {
        swap(other);
    }
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        LargeBuffer(std::move(other)).swap(*this);
        return *this;
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer() {
#ifdef Q_OS_LINUX
        if (mapped_) {
            ::munmap(data_, capacity_);
            return;
        }
#endif
        std::free(data_);
    }
    char* data() const {
        return data_;
    }
    std::size_t capacity() const {
        return capacity_;
    }

private:
    void swap(LargeBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
        std::swap(mapped_, other.mapped_);
    }
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

// A growing text in a LargeBuffer; also the output stream of the JSON writer.
class LargeOutput {
public:
    using Ch = char;
    explicit LargeOutput(std::size_t capacity) : buffer_(capacity) {}
    void Put(char c) {
        reserve(1);
        buffer_.data()[size_++] = c;
    }
    void Flush() {}
    void push_back(char c) { Put(c); }
    void append(char c) { Put(c); }
    void append(const char* text, std::size_t size) {
        reserve(size);
        std::memcpy(buffer_.data() + size_, text, size);
        size_ += size;
    }
    void append(const char* text, qsizetype size) { append(text, static_cast<std::size_t>(size)); }
    void append(const char* text) { append(text, std::strlen(text)); }
    void append(const QByteArray& text) { append(text.constData(), static_cast<std::size_t>(text.size())); }
    LargeOutput& operator+=(const char* text) {
        append(text);
        return *this;
    }
    // A view of the text, valid while this object lives and does not grow.
    QByteArray bytes() const {
        return QByteArray::fromRawData(buffer_.data(), static_cast<qsizetype>(size_));
    }

private:
    void reserve(std::size_t more) {
        if (size_ + more <= buffer_.capacity()) {
            return;
        }
        LargeBuffer bigger(std::max(buffer_.capacity() * 3 / 2, size_ + more + 4096));
        std::memcpy(bigger.data(), buffer_.data(), size_);
        buffer_ = std::move(bigger);
    }
    LargeBuffer buffer_;
    std::size_t size_ = 0;
};

} // namespace merevane::archive_detail
