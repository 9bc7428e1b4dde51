// The block filter of qavel-kconv.
#include "kconv_stream.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace qavel {

namespace {

// Four threads still left the slower conversions (EUC to UTF-8) waiting on the converting
// where more processors were free; each thread costs two blocks and their output.
constexpr int k_max_workers = 8;

// The processors this process may run on: glibc's count of the machine's processors
// ignores an affinity mask (taskset, a container's cpuset), and more threads than
// processors only take turns.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(std::thread::hardware_concurrency());
}

// A byte buffer that is not cleared when it grows: reads overwrite it at once.
class read_buffer {
  public:
    char* data() { return bytes_.get(); }
    size_t size() const { return size_; }
    std::string_view view() const { return {bytes_.get(), size_}; }
    // Room for at least n more bytes after size().
    void reserve_more(size_t n) {
        if (capacity_ - size_ >= n) {
            return;
        }
        size_t capacity = std::max(capacity_ * 2, size_ + n);
        auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) {
            std::memcpy(bytes.get(), bytes_.get(), size_);
        }
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }
    char* end() { return bytes_.get() + size_; }
    size_t room() const { return capacity_ - size_; }
    void grow(size_t n) { size_ += n; }
    void assign(std::string_view bytes) {
        size_ = 0;
        reserve_more(bytes.size());
        if (!bytes.empty()) {
            std::memcpy(bytes_.get(), bytes.data(), bytes.size());
        }
        size_ = bytes.size();
    }
    void cut(size_t n) { size_ = n; }

  private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Whole lines read from the input (the last one of the input may lack its line feed) and
// what they convert to.
struct chunk {
    read_buffer in;
    std::string out;
    std::string converted;  // one line's conversion
};

void convert_line(chunk& c, std::string_view line, bool newline, const kconv_options& opt) {
    if (opt.detect) {
        c.out += kanji_code_names[static_cast<int>(kanji_detect(line))];
        c.out += '\n';
        return;
    }
    kanji_to_code(c.converted, line, opt.assumed, opt.target);
    c.out += c.converted;
    if (newline) {
        c.out += '\n';
    }
}

void convert_chunk(chunk& c, const kconv_options& opt) {
    c.out.clear();
    const std::string_view text = c.in.view();
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            convert_line(c, text.substr(start), false, opt);
            break;
        }
        convert_line(c, text.substr(start, nl - start), true, opt);
        start = nl + 1;
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// Cuts the input into chunks of whole lines, of about `block` bytes; a line longer than
// that makes a chunk of its own.
class chunk_reader {
  public:
    chunk_reader(int fd, size_t block) : fd_(fd), block_(block) {}

    bool failed() const { return failed_; }

    // Fills c with the next lines; false at the end of the input or after a read error.
    bool next(chunk& c) {
        c.in.assign(rest_);
        rest_.clear();
        size_t searched = 0;  // bytes of c.in known to hold no line feed
        while (!ended_) {
            if (c.in.size() >= block_) {
                const size_t nl = c.in.view().substr(searched).rfind('\n');
                if (nl != std::string_view::npos) {
                    rest_.assign(c.in.view().substr(searched + nl + 1));
                    c.in.cut(searched + nl + 1);
                    return true;
                }
                searched = c.in.size();
            }
            c.in.reserve_more(block_);
            ssize_t got = ::read(fd_, c.in.end(), c.in.room());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                failed_ = got < 0;
                ended_ = true;
                break;
            }
            c.in.grow(static_cast<size_t>(got));
        }
        return c.in.size() > 0;
    }

  private:
    int fd_;
    size_t block_;
    bool ended_ = false;
    bool failed_ = false;
    std::string rest_;  // the unfinished line after the last chunk
};

kconv_status run_alone(chunk_reader& reader, int out_fd, const kconv_options& opt) {
    chunk c;
    while (reader.next(c)) {
        convert_chunk(c, opt);
        if (!write_all(out_fd, c.out)) {
            return kconv_status::write_failed;
        }
    }
    return reader.failed() ? kconv_status::read_failed : kconv_status::ok;
}

// Workers convert the chunks that the calling thread reads, and it writes them in order.
class worker_pool {
  public:
    explicit worker_pool(const kconv_options& opt) : opt_(opt) {}
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
    ~worker_pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_workers_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    // Starts up to `workers` threads; false when fewer than two could be had.
    bool start(int workers) {
        try {
            for (int k = 0; k < workers; ++k) {
                threads_.emplace_back([this] { work(); });
            }
        } catch (const std::system_error&) {
            // Go on with the threads there are.
        }
        slots_ = std::vector<slot>(2 * threads_.size());
        return threads_.size() > 1;
    }

    kconv_status run(chunk_reader& reader, int out_fd) {
        size_t read_count = 0;
        size_t written = 0;
        bool more = true;
        for (;;) {
            while (more && read_count - written < slots_.size()) {
                slot& s = slots_[read_count % slots_.size()];
                more = reader.next(s.data);
                if (more) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    s.done = false;
                    queue_.push_back(&s);
                    ++read_count;
                    wake_workers_.notify_one();
                }
            }
            if (written == read_count) {
                break;
            }
            slot& s = slots_[written % slots_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_writer_.wait(lock, [&] { return s.done; });
            }
            if (!write_all(out_fd, s.data.out)) {
                // The chunks still being converted must be left before the slots go.
                std::unique_lock<std::mutex> lock(mutex_);
                queue_.clear();
                wake_writer_.wait(lock, [&] { return busy_ == 0; });
                return kconv_status::write_failed;
            }
            ++written;
        }
        return reader.failed() ? kconv_status::read_failed : kconv_status::ok;
    }

  private:
    struct slot {
        chunk data;
        bool done = false;
    };

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_workers_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            slot* s = queue_.front();
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            convert_chunk(s->data, opt_);
            lock.lock();
            --busy_;
            s->done = true;
            wake_writer_.notify_all();
        }
    }

    const kconv_options& opt_;
    std::vector<slot> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_workers_;
    std::condition_variable wake_writer_;
    std::deque<slot*> queue_;
    int busy_ = 0;
    bool stopping_ = false;
};

}  // namespace

kconv_status kconv_stream(int in_fd, int out_fd, const kconv_options& opt, size_t block,
                          int workers) {
    chunk_reader reader(in_fd, std::max<size_t>(block, 1));
    if (workers <= 0) {
        workers = std::clamp(usable_processors(), 1, k_max_workers);
    }
    if (workers > 1) {
        worker_pool pool(opt);
        if (pool.start(workers)) {
            return pool.run(reader, out_fd);
        }
    }
    return run_alone(reader, out_fd, opt);
}

}  // namespace qavel
