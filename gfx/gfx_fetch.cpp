// gfx_fetch.cpp - file-fetch service: a request pool, per-channel queues with a lane limit, and
// one I/O thread that reads whole files into the bound buffers.
//
// Hand-over between the threads: the main thread fills a request completely, then pushes its
// index onto `incoming` under the lock; the I/O thread copies what it needs under the lock,
// reads the file into memory of its own without the lock, then, still under the lock, copies
// the result into the request and pushes the index onto `outgoing`. A request is touched by
// one thread at a time.
//
// Shutdown: the I/O thread may sit in a read that does not return (a hung network file
// system), so fetch_shutdown waits for it only a bounded time and then leaves it behind. The
// lock, the wake-up condition and the quit flag live in a record of their own that the last of
// the two threads frees; a thread left behind finds quit set when its read returns and touches
// neither the requests nor their buffers again.
#include "gfx/gfx_fetch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum item_state { item_free, item_queued, item_dispatching, item_in_io, item_done };

struct item {
    item_state state;
    uint32_t generation;
    int channel;
    int lane;
    fetch_callback callback;
    char path[fetch_max_path];
    unsigned char user_data[fetch_max_user_data];
    void* buffer;
    size_t buffer_size;
    size_t data_size;  // written by the I/O thread
    fetch_error error; // written by the I/O thread
};

// Fixed-capacity queue of request indices.
struct ring {
    int* slots;
    int capacity;
    int head;
    int count;
};

bool ring_push(ring* r, int v) {
    if (r->count == r->capacity) return false;
    r->slots[(r->head + r->count) % r->capacity] = v;
    r->count++;
    return true;
}

int ring_pop(ring* r) {
    int v = r->slots[r->head];
    r->head = (r->head + 1) % r->capacity;
    r->count--;
    return v;
}

struct channel {
    ring queued;     // sent, waiting for a lane (main thread only)
    int lanes_busy;  // dispatched and not yet finished
    bool lane_used[fetch_max_lanes];
};

// What both threads use. The I/O thread reads and writes the requests and the two rings only
// under the lock and only while quit is false.
struct io_link {
    pthread_mutex_t lock;
    pthread_cond_t wake;  // incoming got work or quit was set
    ring incoming;
    ring outgoing;
    item* items;
    bool quit;
    int refs;  // threads holding the record: 2, then 1, and the last one frees it
};

}  // namespace

// How long fetch_shutdown waits for the I/O thread before leaving it behind (milliseconds). An
// idle thread ends at once; a read of a local file of buffer size takes far less.
static const long shutdown_wait_ms = 1000;

static struct {
    bool valid;
    int max_requests;
    int num_channels;
    int num_lanes;
    item* items;
    channel channels[fetch_max_channels];
    int* ring_storage;  // (num_channels + 2) * max_requests ints
    pthread_t io_thread;
    io_link* link;
} fetch_state;

static uint32_t handle_id(int index) {
    return ((fetch_state.items[index].generation & 0xFFFFu) << 16) | (uint32_t)(index + 1);
}

// The request named by a handle, or -1 when the handle is stale or invalid.
static int index_of(fetch_handle h) {
    if (!fetch_state.valid) return -1;
    int index = (int)(h.id & 0xFFFFu) - 1;
    if (index < 0 || index >= fetch_state.max_requests) return -1;
    const item& it = fetch_state.items[index];
    if (it.state == item_free || handle_id(index) != h.id) return -1;
    return index;
}

// Drops one thread's hold on the link; the last one frees it.
static void link_release(io_link* link) {
    pthread_mutex_lock(&link->lock);
    bool last = --link->refs == 0;
    pthread_mutex_unlock(&link->lock);
    if (!last) return;
    pthread_cond_destroy(&link->wake);
    pthread_mutex_destroy(&link->lock);
    std::free(link);
}

// One file read by the I/O thread: the request's path and buffer size in, the bytes out.
struct io_job {
    char path[fetch_max_path];
    bool has_buffer;
    size_t buffer_size;
    void* data;  // malloc'd, data_size bytes
    size_t data_size;
    fetch_error error;
};

// Reads a regular file whole (I/O thread, without the lock). Opening does not block, so a
// FIFO or a device is refused instead of waiting for a writer.
static void read_file(io_job* job) {
    job->data = nullptr;
    job->data_size = 0;
    int fd = open(job->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        job->error = fetch_error_file_not_found;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        job->error = fetch_error_read;
    } else if (!S_ISREG(st.st_mode)) {
        job->error = fetch_error_file_not_found;  // not a file that can be read whole
    } else if (!job->has_buffer) {
        job->error = fetch_error_no_buffer;
    } else if ((unsigned long long)st.st_size > job->buffer_size) {
        job->error = fetch_error_buffer_too_small;
    } else {
        size_t size = (size_t)st.st_size, got = 0;
        unsigned char* data = (unsigned char*)std::malloc(size ? size : 1);
        job->error = data ? fetch_error_none : fetch_error_read;
        while (data && got < size) {
            ssize_t n = read(fd, data + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // an error, or the file shrank
                job->error = fetch_error_read;
                break;
            }
            got += (size_t)n;
        }
        if (job->error == fetch_error_none) {
            job->data = data;
            job->data_size = size;
        } else {
            std::free(data);
        }
    }
    close(fd);
}

static void* io_main(void* arg) {
    io_link* link = (io_link*)arg;
    io_job job;
    pthread_mutex_lock(&link->lock);
    for (;;) {
        while (!link->quit && link->incoming.count == 0) pthread_cond_wait(&link->wake, &link->lock);
        if (link->quit) break;
        int index = ring_pop(&link->incoming);
        item& it = link->items[index];
        std::memcpy(job.path, it.path, sizeof job.path);
        job.has_buffer = it.buffer != nullptr;
        job.buffer_size = it.buffer_size;
        pthread_mutex_unlock(&link->lock);
        read_file(&job);
        pthread_mutex_lock(&link->lock);
        if (link->quit) {
            std::free(job.data);
            break;
        }
        it.error = job.error;
        it.data_size = job.data_size;
        if (job.data_size > 0) std::memcpy(it.buffer, job.data, job.data_size);
        std::free(job.data);
        ring_push(&link->outgoing, index);
    }
    pthread_mutex_unlock(&link->lock);
    link_release(link);
    return nullptr;
}

static int or_default(int v, int d) { return v == 0 ? d : v; }

bool fetch_setup(const fetch_desc* desc) {
    if (fetch_state.valid) return true;
    fetch_desc d = desc ? *desc : fetch_desc{};
    int requests = or_default(d.max_requests, 64);
    int channels = or_default(d.num_channels, 1);
    int lanes = or_default(d.num_lanes, 1);
    if (requests < 1 || requests > 0xFFFF || channels < 1 || channels > fetch_max_channels ||
        lanes < 1 || lanes > fetch_max_lanes) {
        std::fprintf(stderr, "fetch_setup: limits out of range\n");
        return false;
    }
    item* items = (item*)std::calloc((size_t)requests, sizeof(item));
    int* rings = (int*)std::calloc((size_t)(channels + 2) * (size_t)requests, sizeof(int));
    io_link* link = (io_link*)std::calloc(1, sizeof(io_link));
    if (!items || !rings || !link) {
        std::free(items);
        std::free(rings);
        std::free(link);
        std::fprintf(stderr, "fetch_setup: out of memory\n");
        return false;
    }
    fetch_state.max_requests = requests;
    fetch_state.num_channels = channels;
    fetch_state.num_lanes = lanes;
    fetch_state.items = items;
    fetch_state.ring_storage = rings;
    for (int c = 0; c < fetch_max_channels; c++) fetch_state.channels[c] = channel{};
    for (int c = 0; c < channels; c++)
        fetch_state.channels[c].queued = ring{rings + c * requests, requests, 0, 0};
    link->incoming = ring{rings + channels * requests, requests, 0, 0};
    link->outgoing = ring{rings + (channels + 1) * requests, requests, 0, 0};
    link->items = items;
    link->quit = false;
    link->refs = 2;
    pthread_mutex_init(&link->lock, nullptr);
    pthread_cond_init(&link->wake, nullptr);
    if (pthread_create(&fetch_state.io_thread, nullptr, io_main, link) != 0) {
        std::fprintf(stderr, "fetch_setup: no I/O thread\n");
        pthread_cond_destroy(&link->wake);
        pthread_mutex_destroy(&link->lock);
        std::free(link);
        std::free(items);
        std::free(rings);
        fetch_state.items = nullptr;
        fetch_state.ring_storage = nullptr;
        return false;
    }
    fetch_state.link = link;
    fetch_state.valid = true;
    return true;
}

void fetch_shutdown() {
    if (!fetch_state.valid) return;
    io_link* link = fetch_state.link;
    pthread_mutex_lock(&link->lock);
    link->quit = true;
    pthread_cond_signal(&link->wake);
    pthread_mutex_unlock(&link->lock);
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += shutdown_wait_ms / 1000;
    deadline.tv_nsec += (shutdown_wait_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    // A thread still in its read after the wait is left behind; it frees itself (see the top).
    if (pthread_timedjoin_np(fetch_state.io_thread, nullptr, &deadline) != 0)
        pthread_detach(fetch_state.io_thread);
    link_release(link);
    std::free(fetch_state.items);
    std::free(fetch_state.ring_storage);
    fetch_state.items = nullptr;
    fetch_state.ring_storage = nullptr;
    fetch_state.link = nullptr;
    fetch_state.valid = false;
}

bool fetch_valid() { return fetch_state.valid; }

fetch_handle fetch_send(const fetch_request* request) {
    fetch_handle none = {0};
    if (!fetch_state.valid || !request || !request->path || !request->callback) return none;
    if (request->channel < 0 || request->channel >= fetch_state.num_channels) return none;
    if (std::strlen(request->path) >= fetch_max_path) return none;
    if (request->user_data_size > fetch_max_user_data) return none;
    if (request->user_data_size > 0 && !request->user_data) return none;
    int index = -1;
    for (int i = 0; i < fetch_state.max_requests; i++) {
        if (fetch_state.items[i].state == item_free) {
            index = i;
            break;
        }
    }
    if (index < 0) return none;
    item& it = fetch_state.items[index];
    uint32_t generation = it.generation + 1;
    std::memset(&it, 0, sizeof it);
    it.generation = generation;
    it.state = item_queued;
    it.channel = request->channel;
    it.lane = -1;
    it.callback = request->callback;
    std::memcpy(it.path, request->path, std::strlen(request->path) + 1);
    if (request->user_data_size > 0) std::memcpy(it.user_data, request->user_data, request->user_data_size);
    it.buffer = request->buffer;
    it.buffer_size = request->buffer ? request->buffer_size : 0;
    // The queue holds max_requests entries, one per pool slot, so this push always fits.
    ring_push(&fetch_state.channels[it.channel].queued, index);
    fetch_handle h = {handle_id(index)};
    return h;
}

void fetch_bind_buffer(fetch_handle handle, void* buffer, size_t size) {
    int index = index_of(handle);
    if (index < 0) return;
    item& it = fetch_state.items[index];
    if (it.state != item_dispatching) return;
    it.buffer = buffer;
    it.buffer_size = buffer ? size : 0;
}

static fetch_response response_of(int index) {
    item& it = fetch_state.items[index];
    fetch_response r = {};
    r.handle.id = handle_id(index);
    r.channel = it.channel;
    r.lane = it.lane;
    r.path = it.path;
    r.user_data = it.user_data;
    r.buffer = it.buffer;
    r.buffer_size = it.buffer_size;
    return r;
}

void fetch_dowork() {
    if (!fetch_state.valid) return;
    io_link* link = fetch_state.link;
    // Finished requests first, so that their lanes serve this call's dispatches.
    int done[0x400];
    for (;;) {
        int n = 0;
        pthread_mutex_lock(&link->lock);
        while (link->outgoing.count > 0 && n < (int)(sizeof done / sizeof done[0]))
            done[n++] = ring_pop(&link->outgoing);
        pthread_mutex_unlock(&link->lock);
        if (n == 0) break;
        for (int k = 0; k < n; k++) {
            item& it = fetch_state.items[done[k]];
            fetch_response r = response_of(done[k]);
            r.finished = true;
            r.error = it.error;
            r.failed = it.error != fetch_error_none;
            r.fetched = !r.failed;
            if (r.fetched) {
                r.data = it.buffer;
                r.data_size = it.data_size;
            }
            channel& ch = fetch_state.channels[it.channel];
            ch.lane_used[it.lane] = false;
            ch.lanes_busy--;
            it.callback(&r);
            it.state = item_free;  // after the callback: r.path points into the request
        }
    }
    for (int c = 0; c < fetch_state.num_channels; c++) {
        channel& ch = fetch_state.channels[c];
        while (ch.lanes_busy < fetch_state.num_lanes && ch.queued.count > 0) {
            int index = ring_pop(&ch.queued);
            item& it = fetch_state.items[index];
            int lane = 0;
            while (ch.lane_used[lane]) lane++;
            ch.lane_used[lane] = true;
            ch.lanes_busy++;
            it.lane = lane;
            it.state = item_dispatching;
            fetch_response r = response_of(index);
            r.dispatched = true;
            it.callback(&r);
            it.state = item_in_io;
            pthread_mutex_lock(&link->lock);
            ring_push(&link->incoming, index);
            pthread_cond_signal(&link->wake);
            pthread_mutex_unlock(&link->lock);
        }
    }
}
