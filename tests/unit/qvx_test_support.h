// Test helpers for the support library: exact-size heap copies of inputs, descriptors that
// capture output one packet per write(2), and the one capture of a descriptor's output in
// memory.
#ifndef OSTREL_TESTS_UNIT_QVX_TEST_SUPPORT_H
#define OSTREL_TESTS_UNIT_QVX_TEST_SUPPORT_H

#include <fcntl.h>       // fcntl, O_NONBLOCK
#include <sys/mman.h>    // memfd_create
#include <sys/socket.h>  // socketpair, SOCK_SEQPACKET
#include <unistd.h>

#include <cstdio>  // fflush
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libqvx/libqvx.h"

namespace qvx_test {

using UniqueStr = std::unique_ptr<char, decltype(&free)>;

// Takes ownership of a heap string returned by the library.
inline UniqueStr Own(char *s) {
    return UniqueStr(s, &free);
}

// Everything that can be read from fd until its end of input.
inline std::string ReadToEnd(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A heap block of exactly strlen(text) + 1 bytes, so a read past the terminator is caught by
// AddressSanitizer. A null text gives a null block.
inline UniqueStr HeapCopy(const char *text) {
    if (text == nullptr) {
        return Own(nullptr);
    }
    const size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(size));
    memcpy(copy, text, size);
    return Own(copy);
}

// A connected pair of sequenced-packet sockets: every write(2) on writer() arrives as one
// packet, so the packets show how many writes made the output. The writer never blocks: an
// overflow fails the test instead of hanging it.
class PacketPair {
  public:
    PacketPair() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) == 0) {
            fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        }
    }
    ~PacketPair() {
        CloseWriter();
        if (fds_[0] >= 0) {
            close(fds_[0]);
        }
    }
    PacketPair(const PacketPair &) = delete;
    PacketPair &operator=(const PacketPair &) = delete;

    bool ok() const { return fds_[0] >= 0 && fds_[1] >= 0; }
    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }
    void CloseWriter() {
        if (fds_[1] >= 0) {
            close(fds_[1]);
            fds_[1] = -1;
        }
    }
    // Sends one packet (one chunk for a reader on reader()).
    bool Send(const std::string &chunk) const {
        return write(fds_[1], chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    }
    // Every packet written so far, in order.
    std::vector<std::string> Packets() const {
        std::vector<std::string> packets;
        char buf[4096];
        for (;;) {
            const ssize_t got = recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT);
            if (got <= 0) {
                break;
            }
            packets.emplace_back(buf, static_cast<size_t>(got));
        }
        return packets;
    }

  private:
    int fds_[2] = {-1, -1};
};

// The packets joined, and whether each held exactly one byte.
struct Captured {
    std::string text;
    bool one_write_per_byte = true;
};

inline Captured Collect(const PacketPair &pair) {
    Captured out;
    for (const std::string &packet : pair.Packets()) {
        out.text += packet;
        out.one_write_per_byte = out.one_write_per_byte && packet.size() == 1;
    }
    return out;
}

// Sends a descriptor to an in-memory file while it lives; take() puts the descriptor back and
// returns what was written. Unlike a pipe it never fills, whatever the output's length. The
// stdio buffers are flushed at both switches, so nothing written before the capture is taken
// for the code's output and nothing the code buffered escapes it. Failed assertions report on
// standard output: while that is captured, check results only after take().
class DescriptorToMemory {
  public:
    explicit DescriptorToMemory(int target)
        : target_(target), file_(memfd_create("capture", MFD_CLOEXEC)), saved_(dup(target)) {
        fflush(nullptr);
        redirected_ = file_ >= 0 && saved_ >= 0 && dup2(file_, target_) == target_;
    }
    ~DescriptorToMemory() {
        restore();
        if (file_ >= 0) {
            close(file_);
        }
    }
    DescriptorToMemory(const DescriptorToMemory &) = delete;
    DescriptorToMemory &operator=(const DescriptorToMemory &) = delete;

    // False when the output still goes where it went before the capture.
    bool ok() const { return redirected_; }
    std::string take() {
        restore();
        std::string out;
        if (file_ < 0 || lseek(file_, 0, SEEK_SET) != 0) {
            return out;
        }
        char buf[4096];
        ssize_t got;
        while ((got = read(file_, buf, sizeof buf)) > 0) {
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            fflush(nullptr);
            dup2(saved_, target_);
            close(saved_);
            saved_ = -1;
        }
    }
    int target_;
    int file_;
    int saved_;
    bool redirected_ = false;
};

// The capture of descriptor 2, which every message of the interpreter goes to.
class StderrToMemory : public DescriptorToMemory {
  public:
    StderrToMemory() : DescriptorToMemory(2) {}
};

// A string table owned by the test, released with qv_freer_tab.
struct TabDeleter {
    void operator()(char **tab) const { qv_freer_tab(tab); }
};
using UniqueTab = std::unique_ptr<char *, TabDeleter>;

inline std::vector<std::string> TabToVector(char **tab) {
    std::vector<std::string> out;
    for (size_t i = 0; tab[i] != nullptr; ++i) {
        out.emplace_back(tab[i]);
    }
    return out;
}

}  // namespace qvx_test

#endif
