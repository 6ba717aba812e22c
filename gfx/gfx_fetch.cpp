// gfx_fetch.cpp - file-fetch service: a request pool, per-channel queues with a lane limit, and
// one I/O thread that reads whole files into the bound buffers.
//
// Hand-over between the threads: the main thread fills a request completely, then pushes its
// index onto `incoming` under the lock; the I/O thread fills in the result, then pushes the
// index onto `outgoing` under the same lock. A request is touched by one thread at a time.
#include "gfx/gfx_fetch.h"

#include <pthread.h>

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

}  // namespace

static struct {
    bool valid;
    int max_requests;
    int num_channels;
    int num_lanes;
    item* items;
    channel channels[fetch_max_channels];
    int* ring_storage;  // (num_channels + 2) * max_requests ints
    pthread_t io_thread;
    pthread_mutex_t lock;  // guards incoming, outgoing, quit
    pthread_cond_t wake;   // incoming got work or quit was set
    ring incoming;
    ring outgoing;
    bool quit;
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

// Reads the whole file of one request into its buffer (I/O thread).
static void read_file(item* it) {
    it->data_size = 0;
    std::FILE* f = std::fopen(it->path, "rb");
    if (!f) {
        it->error = fetch_error_file_not_found;
        return;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        it->error = fetch_error_read;
    } else if (!it->buffer) {
        it->error = fetch_error_no_buffer;
    } else if ((unsigned long)size > it->buffer_size) {
        it->error = fetch_error_buffer_too_small;
    } else if (size > 0 && std::fread(it->buffer, 1, (size_t)size, f) != (size_t)size) {
        it->error = fetch_error_read;
    } else {
        it->error = fetch_error_none;
        it->data_size = (size_t)size;
    }
    std::fclose(f);
}

static void* io_main(void*) {
    for (;;) {
        pthread_mutex_lock(&fetch_state.lock);
        while (!fetch_state.quit && fetch_state.incoming.count == 0)
            pthread_cond_wait(&fetch_state.wake, &fetch_state.lock);
        if (fetch_state.quit) {
            pthread_mutex_unlock(&fetch_state.lock);
            return nullptr;
        }
        int index = ring_pop(&fetch_state.incoming);
        pthread_mutex_unlock(&fetch_state.lock);
        read_file(&fetch_state.items[index]);
        pthread_mutex_lock(&fetch_state.lock);
        ring_push(&fetch_state.outgoing, index);
        pthread_mutex_unlock(&fetch_state.lock);
    }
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
    if (!items || !rings) {
        std::free(items);
        std::free(rings);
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
    fetch_state.incoming = ring{rings + channels * requests, requests, 0, 0};
    fetch_state.outgoing = ring{rings + (channels + 1) * requests, requests, 0, 0};
    fetch_state.quit = false;
    pthread_mutex_init(&fetch_state.lock, nullptr);
    pthread_cond_init(&fetch_state.wake, nullptr);
    if (pthread_create(&fetch_state.io_thread, nullptr, io_main, nullptr) != 0) {
        std::fprintf(stderr, "fetch_setup: no I/O thread\n");
        pthread_cond_destroy(&fetch_state.wake);
        pthread_mutex_destroy(&fetch_state.lock);
        std::free(items);
        std::free(rings);
        fetch_state.items = nullptr;
        fetch_state.ring_storage = nullptr;
        return false;
    }
    fetch_state.valid = true;
    return true;
}

void fetch_shutdown() {
    if (!fetch_state.valid) return;
    pthread_mutex_lock(&fetch_state.lock);
    fetch_state.quit = true;
    pthread_cond_signal(&fetch_state.wake);
    pthread_mutex_unlock(&fetch_state.lock);
    pthread_join(fetch_state.io_thread, nullptr);
    pthread_cond_destroy(&fetch_state.wake);
    pthread_mutex_destroy(&fetch_state.lock);
    std::free(fetch_state.items);
    std::free(fetch_state.ring_storage);
    fetch_state.items = nullptr;
    fetch_state.ring_storage = nullptr;
    fetch_state.incoming = ring{};
    fetch_state.outgoing = ring{};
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
    // Finished requests first, so that their lanes serve this call's dispatches.
    int done[0x400];
    for (;;) {
        int n = 0;
        pthread_mutex_lock(&fetch_state.lock);
        while (fetch_state.outgoing.count > 0 && n < (int)(sizeof done / sizeof done[0]))
            done[n++] = ring_pop(&fetch_state.outgoing);
        pthread_mutex_unlock(&fetch_state.lock);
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
            pthread_mutex_lock(&fetch_state.lock);
            ring_push(&fetch_state.incoming, index);
            pthread_cond_signal(&fetch_state.wake);
            pthread_mutex_unlock(&fetch_state.lock);
        }
    }
}
