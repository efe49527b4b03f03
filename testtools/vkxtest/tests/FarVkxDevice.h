#pragma once
// The far side of a pseudo-terminal for VkxTest's tests: a thread that reads the
// requests and answers each with what the test's function returns.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// Answers each complete request frame with what Answer returns for its body.
class FarDevice {
public:
    FarDevice(int fd, std::function<std::string(const std::string &)> answer)
        : fd_(fd), answer_(std::move(answer)), thread_([this] { Run(); })
    {
    }
    ~FarDevice()
    {
        stop_ = true;
        thread_.join();
    }
    int Requests() const { return requests_; }

private:
    void Run()
    {
        std::string in;
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[512];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            in.append(buf, static_cast<size_t>(n));
            // "KELO", destination, source, L, L bytes, check byte: handed on without
            // the start text and the check byte.
            while (in.size() >= 7 && in.size() >= 8u + static_cast<uint8_t>(in[6])) {
                size_t len = 8u + static_cast<uint8_t>(in[6]);
                std::string body = in.substr(4, len - 5);
                in.erase(0, len);
                ++requests_;
                std::string reply = answer_(body);
                if (!reply.empty() && ::write(fd_, reply.data(), reply.size()) < 0)
                    return;
            }
        }
    }
    int fd_;
    std::function<std::string(const std::string &)> answer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};
