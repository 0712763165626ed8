// Owners of the operating system's handles that have no owner of their own in a library: a file
// descriptor, an open folder listing and a thread's creation attributes. Each releases its handle when it
// goes, on every path.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace vennart {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, so that a late write error reported by close can be acted on; 0 when nothing was open.
    int close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }
    void reset() { (void)close(); }
    // Hands the descriptor to a new owner (such as fdopendir's listing) without closing it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, CloseDir>;

// pthread_attr_t, initialised on construction (check ok()) and destroyed with its owner.
class ThreadAttributes {
  public:
    ThreadAttributes() : init_error_(::pthread_attr_init(&attr_)) {}
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes() {
        if (init_error_ == 0) ::pthread_attr_destroy(&attr_);
    }

    // 0, or the error number of pthread_attr_init.
    int init_error() const { return init_error_; }
    pthread_attr_t* get() { return &attr_; }

  private:
    pthread_attr_t attr_{};
    int init_error_;
};

}  // namespace vennart
